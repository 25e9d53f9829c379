// WebSocket client for the relay tests, through the proxy.
//   node node-client.js <repo> <proxyPort> <target ws URL> <absolute|connect> [drop]
// Sends text, asks for the handshake fields, sends bytes, pings, then closes with 1000
// "client done" (or, with "drop", cuts the connection after the first echo).
// Prints one line per event.
const path = require('path');
const net = require('net');
const WebSocket = require(path.join(process.argv[2], 'node_modules', 'ws'));
const [proxyPort, target, mode, drop] = [Number(process.argv[3]), process.argv[4], process.argv[5], process.argv[6]];
const url = new URL(target);

function tunnel() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(proxyPort, '127.0.0.1', () => {
      socket.write(`CONNECT ${url.host} HTTP/1.1\r\nHost: ${url.host}\r\n\r\n`);
    });
    let answer = Buffer.alloc(0);
    const onData = (chunk) => {
      answer = Buffer.concat([answer, chunk]);
      const end = answer.indexOf('\r\n\r\n');
      if (end < 0) return;
      socket.removeListener('data', onData);
      if (!answer.toString().startsWith('HTTP/1.1 200')) reject(new Error(answer.toString()));
      else resolve(socket);
    };
    socket.on('data', onData);
    socket.on('error', reject);
  });
}

async function main() {
  let ws;
  if (mode === 'connect') {
    const socket = await tunnel();
    ws = new WebSocket(target, { createConnection: () => socket });
  } else {
    ws = new WebSocket(`ws://127.0.0.1:${proxyPort}${url.pathname}`, {
      headers: { Host: url.host },
      finishRequest(request) {
        request.path = target; // absolute form, as sent to a proxy
        request.end();
      },
    });
  }
  const steps = [
    () => ws.send('hello'),
    () => ws.send('headers?'),
    () => ws.send(Buffer.from([1, 2, 3, 250])),
    () => ws.ping('are you there'),
  ];
  let step = 0;
  ws.on('open', () => { console.log('open'); steps[step++](); });
  ws.on('unexpected-response', (req, res) => {
    let body = '';
    res.on('data', (d) => { body += d; });
    res.on('end', () => { console.log(`refused ${res.statusCode} ${res.statusMessage} ${body}`); process.exit(0); });
  });
  ws.on('message', (data, isBinary) => {
    console.log(isBinary ? `binary ${data.toString('hex')}` : `text ${data.toString()}`);
    if (drop) { ws.terminate(); console.log('dropped'); setTimeout(() => process.exit(0), 200); return; }
    if (step < steps.length) steps[step++]();
  });
  ws.on('pong', (data) => {
    console.log(`pong ${data.toString()}`);
    ws.close(1000, 'client done');
  });
  ws.on('close', (code, reason) => { console.log(`close ${code} ${reason.toString()}`); process.exit(0); });
  ws.on('error', (error) => { console.log(`error ${error.message}`); process.exit(0); });
}
main().catch((error) => { console.log(`error ${error.message}`); process.exit(0); });
