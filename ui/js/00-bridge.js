// The page's one way to the native side: the global `shell` (commands, events,
// file dialogs, the current window). It picks its transport itself: the
// desktop window's WebKit message handlers, the test host's HTTP endpoints
// (a `token` in the page's address), or none (`shell.available` false).
var shell = (function () {
  var listeners = {};        // event name -> list of handlers
  var closeHandlers = [];    // onCloseRequested handlers

  function deliver(name, payload) {
    var list = listeners[name];
    if (!list) return;
    list.slice().forEach(function (handler) {
      try {
        handler({ event: name, payload: payload });
      } catch (e) {
        console.error('shell event handler failed:', e);
      }
    });
  }

  // A close request of the window: the handlers run in order; unless one of
  // them calls preventDefault(), the window closes.
  function closeRequested(transport) {
    var prevented = false;
    var event = { preventDefault: function () { prevented = true; } };
    var chain = Promise.resolve();
    closeHandlers.slice().forEach(function (handler) {
      chain = chain.then(function () { return handler(event); });
    });
    return chain.then(
      function () { if (!prevented) return transport.shell({ op: 'window.close' }); },
      function (e) { console.error('close handler failed:', e); });
  }

  function webkitTransport(handlers) {
    return {
      call: function (cmd, args) {
        return handlers.brindaso.postMessage(cmd + '\n' + JSON.stringify(args)).then(function (text) {
          if (text.charAt(0) === '1') return JSON.parse(text.slice(1));
          throw text.slice(1);
        });
      },
      shell: function (request) {
        return handlers.brindasoShell.postMessage(JSON.stringify(request)).then(function (text) {
          return JSON.parse(text);
        }, function (e) { throw String(e && e.message || e); });
      },
      start: function () {
        window.__shellDeliver = deliver;
        window.__shellCloseRequested = function () { closeRequested(transport); };
        return this.shell({ op: 'ready' });
      },
    };
  }

  // The test host: every request carries the secret in a header; calls are
  // numbered so that the host runs them in the order the page made them.
  function httpTransport(token) {
    var pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
    var seq = 0;
    function post(path, body, headers) {
      var h = { 'Content-Type': 'application/json', 'X-Brindaso-Token': token };
      for (var k in headers) h[k] = headers[k];
      return fetch(path, { method: 'POST', headers: h, body: body }).then(function (res) {
        return res.json().catch(function () { return { ok: false, error: 'HTTP ' + res.status }; });
      }).then(function (reply) {
        if (reply.ok) return reply.value;
        throw reply.error;
      }, function (e) { throw typeof e === 'string' ? e : String(e && e.message || e); });
    }
    return {
      call: function (cmd, args) {
        return post('/invoke/' + encodeURIComponent(cmd), JSON.stringify(args),
          { 'X-Brindaso-Page': pageId, 'X-Brindaso-Seq': String(seq++) });
      },
      shell: function (request) { return post('/shell', JSON.stringify(request), {}); },
      start: function () {
        var self = this;
        // Resolves once the host has greeted the stream, so that events sent
        // after start-up are not missed.
        self.connected = new Promise(function (resolve) {
          var source = new EventSource('/events?token=' + encodeURIComponent(token));
          source.addEventListener('hello', function () { resolve(true); });
          source.onmessage = function (m) {
            var data;
            try { data = JSON.parse(m.data); } catch (e) { return; }
            if (data.event === 'shell://close-requested') closeRequested(self);
            else deliver(data.event, data.payload);
          };
        });
        return self.shell({ op: 'ready' });
      },
    };
  }

  var transport = null;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.brindaso && handlers.brindasoShell) {
    transport = webkitTransport(handlers);
  } else if (/^https?:$/.test(location.protocol)) {
    var token = new URLSearchParams(location.search).get('token');
    if (token) transport = httpTransport(token);
  }

  var unavailable = function () { return Promise.reject('no native shell'); };
  var ready = transport ? transport.start() : Promise.resolve();
  if (transport) ready.catch(function (e) { console.error('shell start failed:', e); });

  function shellOp(request) { return transport ? transport.shell(request) : unavailable(); }

  return {
    available: !!transport,
    ready: ready,
    connected: transport && transport.connected ? transport.connected : ready.then(function () { return true; }),
    invoke: function (cmd, args) {
      if (!transport) return unavailable();
      return transport.call(String(cmd), args === undefined || args === null ? {} : args);
    },
    listen: function (event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(function unlisten() {
        var list = listeners[event] || [];
        var i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      });
    },
    dialog: {
      open: function (opts) {
        opts = opts || {};
        return shellOp({ op: 'dialog.open', title: opts.title || null, filters: opts.filters || [] });
      },
      save: function (opts) {
        opts = opts || {};
        return shellOp({ op: 'dialog.save', title: opts.title || null, defaultPath: opts.defaultPath || null,
          filters: opts.filters || [] });
      },
    },
    window: {
      setTitle: function (text) { return shellOp({ op: 'window.setTitle', title: String(text) }); },
      close: function () { return shellOp({ op: 'window.close' }); },
      destroy: function () { return shellOp({ op: 'window.destroy' }); },
      isFullscreen: function () { return shellOp({ op: 'window.isFullscreen' }); },
      setFullscreen: function (value) { return shellOp({ op: 'window.setFullscreen', value: !!value }); },
      onCloseRequested: function (handler) {
        closeHandlers.push(handler);
        if (closeHandlers.length === 1) shellOp({ op: 'window.interceptClose', value: true }).catch(function () {});
        return Promise.resolve(function unlisten() {
          var i = closeHandlers.indexOf(handler);
          if (i >= 0) closeHandlers.splice(i, 1);
          if (!closeHandlers.length) shellOp({ op: 'window.interceptClose', value: false }).catch(function () {});
        });
      },
    },
  };
})();
