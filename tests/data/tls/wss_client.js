// Opens wss://localhost:ORIGIN/echo through the proxy's CONNECT, trusting only CA_FILE,
// sends one text message, prints the echo and closes.
'use strict';
const fs = require('fs');
const http = require('http');
const tls = require('tls');
const WebSocket = require('ws');

const [proxyPort, originPort, caFile, message] = process.argv.slice(2);
const connect = http.request({
  host: '127.0.0.1', port: Number(proxyPort), method: 'CONNECT', path: `localhost:${originPort}`,
});
connect.on('connect', (res, socket) => {
  if (res.statusCode !== 200) { console.error(`CONNECT ${res.statusCode}`); process.exit(2); }
  const ws = new WebSocket(`wss://localhost:${originPort}/echo`, {
    createConnection: () => tls.connect({ socket, servername: 'localhost', ca: fs.readFileSync(caFile) }),
  });
  ws.on('open', () => ws.send(message));
  ws.on('message', (data) => { console.log(String(data)); ws.close(1000, 'done'); });
  ws.on('close', () => process.exit(0));
  ws.on('error', (e) => { console.error(String(e)); process.exit(3); });
});
connect.on('error', (e) => { console.error(String(e)); process.exit(4); });
connect.end();
setTimeout(() => { console.error('timeout'); process.exit(5); }, 20000).unref();
