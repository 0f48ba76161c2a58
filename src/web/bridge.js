// The page side of the bridge, injected by the shell into the top-level
// documents of its own pages and of the live site before the page's own
// scripts. The invoke key of its kind of page is not in it (the scripts of a
// view reach every web process the view uses): the first call asks the shell
// for it through the relay, and the shell answers that web process alone,
// and only where the page may hold it. Calls wait for it.
// The public API (window.orvane) is defined by core_api.js on top of
// window.__orvaneBridge.
(function () {
  'use strict';
  var PAGE_ORIGIN = __ORVANE_PAGE_ORIGIN__;
  // The shell injects this script by address already; the document's own
  // origin decides. A sandboxed document has an opaque origin ("null")
  // whatever its address says, and gets nothing.
  if (window.__orvaneBridge || self.origin !== PAGE_ORIGIN) {
    return;
  }

  var INVOKE_KEY = null;
  // The fallback road goes through the relay (bridge_relay.js), in a script
  // world of its own, by DOM events whose detail is text; the key comes the
  // same way.
  var KEY_REQUEST_EVENT = '__orvaneIpcKeyRequest';
  var KEY_EVENT = '__orvaneIpcKey';
  var CALL_EVENT = '__orvaneIpcCall';
  var REPLY_EVENT = '__orvaneIpcReply';
  var TO_IPC = '__orvaneToIpc';
  var CHANNEL_PREFIX = '__CHANNEL__:';
  var KIND_HEADER = 'Orvane-Response';
  var JSON_TYPE = 'application/json';
  var TEXT_TYPE = 'text/plain';

  // Taken now, so page scripts that wrap these later never see a call's
  // headers or body.
  var originalFetch = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var getRandomValues = window.crypto.getRandomValues.bind(window.crypto);
  var warn = console.warn.bind(console);
  var doc = document;
  var dispatchEvent = EventTarget.prototype.dispatchEvent;
  var EventWithDetail = CustomEvent;

  var callbacks = new Map();
  var keyAsked = false;
  var primaryFailed = false;
  var queue = [];
  var pollTimer = null;
  // Fallback calls the relay took, by a number of this page's own.
  var relayed = new Map();
  var nextRelayed = 0;

  // Drawn from the system's random source a few hundred at a time: each is
  // used once, so they are as unguessable as one drawn per call.
  var randomPool = new Uint32Array(256);
  var randomLeft = 0;

  function randomId() {
    if (randomLeft === 0) {
      getRandomValues(randomPool);
      randomLeft = randomPool.length;
    }
    return randomPool[--randomLeft];
  }

  function freshId() {
    var id;
    do {
      id = randomId();
    } while (callbacks.has(id));
    return id;
  }

  function registerCallback(callback, once) {
    var id = freshId();
    callbacks.set(id, function (value) {
      if (once) {
        callbacks.delete(id);
      }
      return callback && callback(value);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    var callback = callbacks.get(id);
    if (!callback) {
      warn('[orvane] Couldn\'t find callback id ' + id + '. This might happen when the page navigated before the answer arrived.');
      return;
    }
    callback(value);
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value);
  }

  function toBytes(value) {
    if (value instanceof ArrayBuffer) {
      return new Uint8Array(value);
    }
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    return Uint8Array.from(value);
  }

  function replacer(key, value) {
    if (value instanceof Map) {
      return Object.fromEntries(value);
    }
    if (value instanceof ArrayBuffer || value instanceof Uint8Array) {
      return Array.from(toBytes(value));
    }
    if (value !== null && typeof value === 'object' && typeof value[TO_IPC] === 'function') {
      return value[TO_IPC]();
    }
    return value;
  }

  // What the replacer makes of a call without arguments, written without
  // it unless a page gave every object the to-IPC hook.
  function noHookOnObjects() {
    return typeof {}[TO_IPC] !== 'function';
  }

  function emptyArguments() {
    return noHookOnObjects() ? '{}' : stringify({}, replacer);
  }

  function ready() {
    return INVOKE_KEY !== null && typeof originalFetch === 'function';
  }

  function schedule() {
    if (pollTimer !== null) {
      return;
    }
    pollTimer = setTimeout(function () {
      pollTimer = null;
      if (INVOKE_KEY === null) {
        askForKey();
        return;
      }
      var waiting = queue.splice(0);
      waiting.forEach(send);
    }, 50);
  }

  // Asked once; the relay may not be there yet, and then it is asked again
  // on the next check.
  function askForKey() {
    if (keyAsked) {
      return;
    }
    keyAsked = !dispatchEvent.call(doc, new EventWithDetail(KEY_REQUEST_EVENT, { cancelable: true }));
    if (!keyAsked) {
      schedule();
    }
  }

  function send(call) {
    if (!ready()) {
      queue.push(call);
      if (INVOKE_KEY === null) {
        askForKey();
      } else {
        schedule();
      }
      return;
    }
    if (primaryFailed) {
      sendFallback(call);
    } else {
      sendPrimary(call);
    }
  }

  function callerHeaders(options) {
    var out = {};
    var given = options && options.headers;
    if (!given) {
      return out;
    }
    if (typeof Headers !== 'undefined' && given instanceof Headers) {
      given.forEach(function (value, name) {
        out[name] = value;
      });
    } else if (Array.isArray(given)) {
      given.forEach(function (pair) {
        out[pair[0]] = pair[1];
      });
    } else {
      Object.keys(given).forEach(function (name) {
        out[name] = given[name];
      });
    }
    return out;
  }

  function sendPrimary(call) {
    var headers = callerHeaders(call.options);
    var body;
    if (isBytes(call.payload)) {
      body = toBytes(call.payload);
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = call.payload === undefined || call.payload === null ? emptyArguments() : stringify(call.payload, replacer);
      headers['Content-Type'] = 'application/json';
    }
    headers['Orvane-Callback'] = String(call.callback);
    headers['Orvane-Error'] = String(call.error);
    headers['Orvane-Invoke-Key'] = INVOKE_KEY;

    originalFetch(ipcUrl(call.cmd), { method: 'POST', body: body, headers: headers }).then(
      function (response) {
        readAnswer(call, response);
      },
      function (failure) {
        warn('[orvane] IPC custom protocol failed, the bridge falls back to script messages for this page', failure);
        primaryFailed = true;
        sendFallback(call);
      }
    );
  }

  function readAnswer(call, response) {
    var answer = response.headers;
    var callback = answer.get(KIND_HEADER) === 'ok' ? call.callback : call.error;
    var type = answer.get('Content-Type');
    // The shell writes its own types bare; others may carry parameters.
    if (type !== JSON_TYPE && type !== TEXT_TYPE) {
      type = (type || '').split(';')[0].trim();
    }
    var read = type === JSON_TYPE ? response.json() : type === TEXT_TYPE ? response.text() : response.arrayBuffer();
    read.then(
      function (value) {
        runCallback(callback, value);
      },
      function (failure) {
        runCallback(call.error, String(failure));
      }
    );
  }

  // A page calls the same few commands over and over.
  var lastCommand = null;
  var lastUrl = '';

  function ipcUrl(cmd) {
    if (cmd !== lastCommand) {
      lastUrl = 'ipc://localhost/' + encodeURIComponent(cmd);
      lastCommand = cmd;
    }
    return lastUrl;
  }

  function sendFallback(call) {
    var raw = isBytes(call.payload);
    // Without arguments or options the message holds nothing the replacer
    // would change.
    var plain = call.payload === undefined && !call.options && noHookOnObjects();
    var options = {};
    if (call.options) {
      Object.keys(call.options).forEach(function (name) {
        options[name] = name === 'headers' ? callerHeaders(call.options) : call.options[name];
      });
    }
    options.customProtocolIpcBlocked = true;
    var message = {
      cmd: call.cmd,
      callback: call.callback,
      error: call.error,
      payload: raw ? Array.from(toBytes(call.payload)) : call.payload === undefined ? {} : call.payload,
      options: options
    };
    // Only bytes say so: the shell reads a missing flag as false, and every
    // character costs on this road.
    if (raw) {
      message.rawPayload = true;
    }
    // The key leads, on a line of its own, so the shell checks it before it
    // reads the call; the relay puts the document's origin before it.
    var id = ++nextRelayed;
    var event = new EventWithDetail(CALL_EVENT, {
      detail: id + '\n' + INVOKE_KEY + '\n' + (plain ? stringify(message) : stringify(message, replacer)),
      cancelable: true
    });
    relayed.set(id, call);
    if (dispatchEvent.call(doc, event)) {
      // The relay is not there yet: try again shortly.
      relayed.delete(id);
      queue.push(call);
      schedule();
    }
  }

  doc.addEventListener(KEY_EVENT, function (event) {
    if (INVOKE_KEY !== null || typeof event.detail !== 'string') {
      return;
    }
    INVOKE_KEY = event.detail;
    queue.splice(0).forEach(send);
  }, true);

  doc.addEventListener(REPLY_EVENT, function (event) {
    var text = event.detail;
    if (typeof text !== 'string') {
      return;
    }
    var newline = text.indexOf('\n');
    var id = Number(text.slice(0, newline));
    var call = relayed.get(id);
    if (!call) {
      return;
    }
    relayed.delete(id);
    var reply;
    try {
      reply = parse(text.slice(newline + 1));
    } catch (e) {
      warn('[orvane] IPC message failed', e);
      return;
    }
    var value = Array.isArray(reply.b) ? Uint8Array.from(reply.b).buffer : reply.v;
    runCallback(reply.k === 'ok' ? call.callback : call.error, value);
  });

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      // Each runs once and takes its partner with it.
      var ok = freshId();
      var failed = 0;
      callbacks.set(ok, function (value) {
        callbacks.delete(ok);
        callbacks.delete(failed);
        resolve(value);
      });
      failed = freshId();
      callbacks.set(failed, function (error) {
        callbacks.delete(failed);
        callbacks.delete(ok);
        reject(error);
      });
      try {
        send({ cmd: String(cmd), callback: ok, error: failed, payload: args, options: options });
      } catch (e) {
        callbacks.delete(ok);
        callbacks.delete(failed);
        reject(e instanceof Error ? e.message : String(e));
      }
    });
  }

  var bridge = Object.freeze({
    invoke: invoke,
    registerCallback: registerCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    toIpcHook: TO_IPC,
    channelPrefix: CHANNEL_PREFIX,
    // The key belongs to this page (null until it has come); a frame of
    // another origin cannot read it.
    get invokeKey() {
      return INVOKE_KEY;
    }
  });
  Object.defineProperty(window, '__orvaneBridge', { value: bridge, enumerable: false, writable: false, configurable: false });
})();
