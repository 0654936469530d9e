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
      call: function (cmd, args) { return this.callText(cmd, JSON.stringify(args)); },
      callText: function (cmd, argsText) {
        return handlers.brindaso.postMessage(cmd + '\n' + argsText).then(function (text) {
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

  // A large text body goes to fetch as a Blob: Chromium hands a string body
  // of megabytes to the network much more slowly than a Blob of the same
  // bytes (a 4 MB write took two to four times as long).
  var BLOB_BODY_MIN = 256 * 1024;
  function requestBody(text) {
    return text.length >= BLOB_BODY_MIN ? new Blob([text], { type: 'application/json' }) : text;
  }

  // The test host: every request carries the secret in a header; requests
  // are numbered so that the host runs them in the order the page made them.
  // Calls made in the same turn of the page's script go out together. A few
  // of them take a connection each; more (a trace pass asks for ten analyses
  // at once) would queue for the browser's six connections per host, so they
  // go as one batch: one round trip, whose answers stream back each as soon
  // as it is ready.
  var BATCH_MIN = 5;
  function httpTransport(token) {
    var pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
    var seq = 0;
    var queued = [];

    function headers(extra) {
      var h = { 'Content-Type': 'application/json', 'X-Brindaso-Token': token };
      for (var k in extra) h[k] = extra[k];
      return h;
    }
    function failure(e) { return typeof e === 'string' ? e : String(e && e.message || e); }

    function post(path, body, extra) {
      return fetch(path, { method: 'POST', headers: headers(extra), body: requestBody(body) }).then(function (res) {
        return res.json().catch(function () { return { ok: false, error: 'HTTP ' + res.status }; });
      }).then(function (reply) {
        if (reply.ok) return reply.value;
        throw reply.error;
      }, function (e) { throw failure(e); });
    }

    function numbered() { return { 'X-Brindaso-Page': pageId, 'X-Brindaso-Seq': String(seq++) }; }

    // Answers one batch's calls from the lines of its streamed reply.
    function readBatch(res, calls) {
      var settled = 0;
      function settle(line) {
        var reply;
        try { reply = JSON.parse(line); } catch (e) { return; }
        var c = reply && calls[reply.i];
        if (!c || c.done) return;
        c.done = true;
        settled++;
        if (reply.ok) c.resolve(reply.value);
        else c.reject(reply.error);
      }
      if (!res.ok || !res.body) {
        return res.json().catch(function () { return { error: 'HTTP ' + res.status }; }).then(function (r) {
          throw r && r.error ? r.error : 'HTTP ' + res.status;
        });
      }
      var reader = res.body.getReader();
      var decoder = new TextDecoder();
      var text = '';
      function pump() {
        return reader.read().then(function (part) {
          if (part.value) {
            text += decoder.decode(part.value, { stream: true });
            var nl;
            while ((nl = text.indexOf('\n')) >= 0) {
              settle(text.slice(0, nl));
              text = text.slice(nl + 1);
            }
          }
          if (part.done) {
            if (settled < calls.length) throw 'the test host ended a batch without every answer';
            return;
          }
          return pump();
        });
      }
      return pump();
    }

    function flush(single) {
      var calls = queued;
      queued = [];
      if (calls.length === 0) return;
      if (single === true || calls.length < BATCH_MIN) {
        calls.forEach(function (c) {
          post('/invoke/' + encodeURIComponent(c.cmd), c.body, numbered()).then(c.resolve, c.reject);
        });
        return;
      }
      var body = calls.map(function (c) { return c.cmd + '\t' + c.body; }).join('\n');
      fetch('/invoke-batch', { method: 'POST', headers: headers(numbered()), body: requestBody(body) })
        .then(function (res) { return readBatch(res, calls); })
        .catch(function (e) {
          var text = failure(e);
          calls.forEach(function (c) { if (!c.done) { c.done = true; c.reject(text); } });
        });
    }

    return {
      // The arguments are written now, as they are at the call.
      call: function (cmd, args) { return this.callText(cmd, JSON.stringify(args)); },
      callText: function (cmd, body) {
        return new Promise(function (resolve, reject) {
          queued.push({ cmd: cmd, body: body, resolve: resolve, reject: reject, done: false });
          // A name or an argument text that would break the batch's lines
          // sends the calls made so far at once, one by one.
          if (!/^[A-Za-z0-9_.-]+$/.test(cmd) || body.indexOf('\n') >= 0) flush(true);
          else if (queued.length === 1) Promise.resolve().then(flush);
        });
      },
      // Sends the calls made so far in this turn now rather than at its end.
      sendQueued: function () { flush(); },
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
    // The same with the argument object already written as JSON text, for
    // callers that build a large argument (a long list of numbers) faster as
    // text than as an object to be stringified.
    invokeText: function (cmd, argsText) {
      if (!transport) return unavailable();
      return transport.callText(String(cmd), String(argsText));
    },
    // Calls made together normally leave at the end of the script's turn (as
    // one batch where the transport batches them); this sends them at once,
    // so that the native side works while the page goes on drawing.
    sendQueued: function () {
      if (transport && transport.sendQueued) transport.sendQueued();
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
      // Resolves with the function that removes the handler once the window
      // holds its close requests for the page (a failure to hold them is
      // ignored: the window then closes as it would have).
      onCloseRequested: function (handler) {
        var unlisten = function () {
          var i = closeHandlers.indexOf(handler);
          if (i >= 0) closeHandlers.splice(i, 1);
          if (i < 0 || closeHandlers.length) return Promise.resolve();
          return shellOp({ op: 'window.interceptClose', value: false }).then(function () {}, function () {});
        };
        closeHandlers.push(handler);
        if (closeHandlers.length !== 1) return Promise.resolve(unlisten);
        return shellOp({ op: 'window.interceptClose', value: true })
          .then(function () { return unlisten; }, function () { return unlisten; });
      },
    },
  };
})();
