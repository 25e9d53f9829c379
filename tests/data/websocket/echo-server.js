// WebSocket echo server for the relay tests. Prints its port, then echoes every message
// with its kind kept. "headers?" is answered with the handshake fields it received,
// "close-me" with a close 4001 "server says bye".
const path = require('path');
const { WebSocketServer } = require(path.join(process.argv[2], 'node_modules', 'ws'));

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
server.on('listening', () => console.log(`PORT ${server.address().port}`));
server.on('connection', (socket, request) => {
  socket.on('message', (data, isBinary) => {
    if (!isBinary && data.toString() === 'headers?') {
      socket.send(JSON.stringify(request.rawHeaders));
    } else if (!isBinary && data.toString() === 'close-me') {
      socket.close(4001, 'server says bye');
    } else {
      socket.send(data, { binary: isBinary });
    }
  });
});
