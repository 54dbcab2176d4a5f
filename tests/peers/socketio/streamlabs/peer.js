// The Socket.IO peer (../peer.js) as the Streamlabs alert socket: the
// server 2.0.3 (the package alias "socket.io-2.0.3"), which takes websocket
// connections only, as the service's socket server does, and checks the
// handshake's "token".
//
//   TP_SOCKETIO_TOKEN=<token> node streamlabs/peer.js
//
// A client that asks for another transport (long polling, the Socket.IO
// client's default start) is answered 400 and reported as
// {"type":"refusedTransport","transport":T,"query":{...}}; it never
// connects. With TP_SOCKETIO_TOKEN set, a client whose handshake query
// holds another "token" (or none) is refused with the error "invalid token"
// and reported as {"type":"refused","query":{...}}; it never shows as a
// connection. Everything else is ../peer.js: its commands and its messages.
'use strict';

const Module = require('module');
const url = require('url');

const serverModule = 'socket.io-2.0.3';
const expected = process.env.TP_SOCKETIO_TOKEN;
// The pure-JavaScript websocket engine: no native module is ever loaded.
process.env.EIO_WS_ENGINE = 'ws';

function report(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

const load = Module._load;
Module._load = function (request) {
  const exported = load.apply(this, arguments);
  if (request !== serverModule) {
    return exported;
  }
  return function (httpServer, options) {
    const ioServer = exported(httpServer, Object.assign({}, options, { transports: ['websocket'] }));
    // Ahead of the server's own handler, which answers it 400 "Transport
    // unknown" (added after it: the server takes over the handlers it finds).
    httpServer.prependListener('request', (req) => {
      const query = url.parse(req.url, true).query;
      if (req.url.startsWith('/socket.io/') && query.transport && query.transport !== 'websocket') {
        report({ type: 'refusedTransport', transport: query.transport, query: query });
      }
    });
    if (expected !== undefined) {
      ioServer.use((socket, next) => {
        const query = socket.handshake.query || {};
        if (query.token === expected) {
          next();
          return;
        }
        report({ type: 'refused', query: query });
        next(new Error('invalid token'));
      });
    }
    return ioServer;
  };
};

process.argv.push('--module', serverModule);
require('../peer.js');
