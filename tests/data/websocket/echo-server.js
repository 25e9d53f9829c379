// WebSocket echo server for the relay tests. Prints its port, then echoes every message
// with its kind kept. "headers?" is answered with the handshake fields it received,
// "close-me" with a close 4001 "server says bye", "big <bytes>" with a binary message of
// that size. Every close it receives is printed as "CLOSE <code>".
const path = require('path');
const { WebSocketServer } = require(path.join(process.argv[2], 'node_modules', 'ws'));

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
server.on('listening', () => console.log(`PORT ${server.address().port}`));
server.on('connection', (socket, request) => {
  socket.on('close', (code) => console.log(`CLOSE ${code}`));
  socket.on('error', () => {});
  socket.on('message', (data, isBinary) => {
    if (!isBinary && data.toString() === 'headers?') {
      socket.send(JSON.stringify(request.rawHeaders));
    } else if (!isBinary && data.toString().startsWith('big ')) {
      socket.send(Buffer.alloc(Number(data.toString().slice(4))), { binary: true });
    } else if (!isBinary && data.toString() === 'close-me') {
      socket.close(4001, 'server says bye');
    } else {
      socket.send(data, { binary: isBinary });
    }
  });
});
