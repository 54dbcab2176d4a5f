// The Socket.IO peer (../peer.js) as the TipeeeStream scene socket: the
// server 1.7.3 (the package "socket.io"), which takes a client only when
// its handshake query carries the account's API key as "access_token".
//
//   node tipeeestream/peer.js
//
// A client whose handshake has no "access_token" (or an empty one) is
// refused with the error "access_token required" and reported as
// {"type":"refused","query":{...}}; it never shows as a connection.
// Everything else is ../peer.js: its commands and its messages.
'use strict';

const Module = require('module');

const serverModule = 'socket.io';

const load = Module._load;
Module._load = function (request) {
  const exported = load.apply(this, arguments);
  if (request !== serverModule) {
    return exported;
  }
  return function (httpServer, options) {
    const ioServer = exported(httpServer, options);
    ioServer.use((socket, next) => {
      const query = socket.handshake.query || {};
      if (typeof query.access_token === 'string' && query.access_token !== '') {
        next();
        return;
      }
      process.stdout.write(JSON.stringify({ type: 'refused', query: query }) + '\n');
      next(new Error('access_token required'));
    });
    return ioServer;
  };
};

require('../peer.js');
