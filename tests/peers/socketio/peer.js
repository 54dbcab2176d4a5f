// A Socket.IO server for the tests of the program's socket pages, driven
// over standard input and output with one JSON object per line.
//
//   node peer.js [--module <name>]
//
// --module names the installed server package to load (default
// "socket.io"), so that package.json may pin more than one server version
// under aliases. The server listens on 127.0.0.1 on a port the system
// chooses and serves no client script. With TP_SOCKETIO_REFUSE_UPGRADE=1 in
// its environment it answers every websocket upgrade with 400: clients stay
// on long polling.
//
// Written to standard output:
//   {"type":"listening","port":N}                     once, when it listens
//   {"type":"connect","id":S,"query":{...}}           a client connected
//   {"type":"event","id":S,"event":E,"args":[...]}    a client emitted E
//   {"type":"disconnect","id":S,"reason":R}           a client went away
//   {"type":"done","seq":N}                           a command was carried out
//   {"type":"error","message":M}                      a command was not understood
//
// Read from standard input (each may carry "seq", echoed in its "done"):
//   {"cmd":"emit","event":E,"args":[...]}   emits E with the arguments to every client
//   {"cmd":"burst","event":E,"argsList":[[...],...]}
//                                           emits E once per argument list, back to back
//   {"cmd":"disconnect"}                    drops every client (they reconnect on their own)
//   {"cmd":"close"}                         stops listening, drops every client and ends
//                                           every connection (kept-alive ones too)
// The end of standard input ends the peer.
'use strict';

const http = require('http');
const readline = require('readline');

let moduleName = 'socket.io';
for (let i = 2; i < process.argv.length; ++i) {
  if (process.argv[i] === '--module' && i + 1 < process.argv.length) {
    moduleName = process.argv[++i];
  }
}

function send(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

const io = require(moduleName);
const server = http.createServer();
// Every TCP connection, so that "close" can end the kept-alive ones too: the
// engine still answers a new handshake on one of those after it closed.
const connections = new Set();
server.on('connection', (connection) => {
  connections.add(connection);
  connection.on('close', () => connections.delete(connection));
});
const sockets = new Map();
const ioServer = io(server, { serveClient: false });
if (process.env.TP_SOCKETIO_REFUSE_UPGRADE === '1') {
  server.removeAllListeners('upgrade');
  server.on('upgrade', (request, socket) => {
    socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
  });
}

ioServer.on('connection', (socket) => {
  sockets.set(socket.id, socket);
  send({ type: 'connect', id: socket.id, query: socket.handshake.query || {} });
  // Every event the client emits, whatever its name.
  const onevent = socket.onevent;
  socket.onevent = function (packet) {
    const data = packet.data || [];
    send({ type: 'event', id: socket.id, event: data[0], args: data.slice(1) });
    onevent.call(this, packet);
  };
  socket.on('disconnect', (reason) => {
    sockets.delete(socket.id);
    send({ type: 'disconnect', id: socket.id, reason: String(reason) });
  });
});

function run(command) {
  switch (command.cmd) {
    case 'emit':
      ioServer.emit.apply(ioServer, [command.event].concat(command.args || []));
      return true;
    case 'burst':
      for (const args of command.argsList || []) {
        ioServer.emit.apply(ioServer, [command.event].concat(args));
      }
      return true;
    case 'disconnect':
      for (const socket of sockets.values()) {
        socket.disconnect(true);
      }
      return true;
    case 'close':
      ioServer.close();
      server.close();
      for (const connection of connections) {
        connection.destroy();
      }
      return true;
    default:
      return false;
  }
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (!line.trim()) {
    return;
  }
  let command;
  try {
    command = JSON.parse(line);
  } catch (e) {
    send({ type: 'error', message: 'not JSON: ' + line });
    return;
  }
  if (run(command)) {
    send({ type: 'done', seq: command.seq === undefined ? null : command.seq });
  } else {
    send({ type: 'error', message: 'unknown command: ' + line });
  }
});
input.on('close', () => process.exit(0));

server.listen(0, '127.0.0.1', () => {
  send({ type: 'listening', port: server.address().port });
});
