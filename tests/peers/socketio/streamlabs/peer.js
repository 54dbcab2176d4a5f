// The Socket.IO peer (../peer.js) as the Streamlabs alert socket: the
// server 2.0.3 (the package alias "socket.io-2.0.3"), which checks the
// handshake's "token".
//
//   TP_SOCKETIO_TOKEN=<token> node streamlabs/peer.js
//
// With TP_SOCKETIO_TOKEN set, a client whose handshake query holds another
// "token" (or none) is refused with the error "invalid token" and reported
// as {"type":"refused","query":{...}}; it never shows as a connection.
// Everything else is ../peer.js: its commands and its messages.
'use strict';

const Module = require('module');

const serverModule = 'socket.io-2.0.3';
const expected = process.env.TP_SOCKETIO_TOKEN;
// The pure-JavaScript websocket engine: no native module is ever loaded.
process.env.EIO_WS_ENGINE = 'ws';

const load = Module._load;
Module._load = function (request) {
  const exported = load.apply(this, arguments);
  if (request !== serverModule) {
    return exported;
  }
  return function (httpServer, options) {
    const ioServer = exported(httpServer, options);
    if (expected !== undefined) {
      ioServer.use((socket, next) => {
        const query = socket.handshake.query || {};
        if (query.token === expected) {
          next();
          return;
        }
        process.stdout.write(JSON.stringify({ type: 'refused', query: query }) + '\n');
        next(new Error('invalid token'));
      });
    }
    return ioServer;
  };
};

process.argv.push('--module', serverModule);
require('../peer.js');
