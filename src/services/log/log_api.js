// orvane.log: page records in the shell's log, each with the location of
// the code that wrote it.
(function () {
  'use strict';
  var orvane = window.orvane;
  if (!orvane) {
    return;
  }

  var Level = Object.freeze({ Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 });

  // One frame of a stack trace as "function@file:line:column"; frames
  // without a function name get "<anonymous>".
  function frameLocation(frame) {
    var match = /^\s*at (?:(.*?) \()?(.*):(\d+):(\d+)\)?$/.exec(frame);
    if (!match) {
      match = /^(.*?)@(.*):(\d+):(\d+)$/.exec(frame);
    }
    if (!match) {
      return undefined;
    }
    var name = match[1] || '<anonymous>';
    return name + '@' + match[2] + ':' + match[3] + ':' + match[4];
  }

  // The caller of the public function: skip this script's own two frames.
  function callerLocation() {
    var stack = new Error().stack;
    if (typeof stack !== 'string') {
      return undefined;
    }
    var frames = stack.split('\n').filter(function (line) {
      return line.trim() !== '' && line.trim() !== 'Error';
    });
    var frame = frames[3];
    return frame === undefined ? undefined : frameLocation(frame);
  }

  function log(level, message, options) {
    var opts = options || {};
    return orvane.invoke('plugin:log|log', {
      level: level,
      message: message,
      location: callerLocation(),
      file: opts.file,
      line: opts.line,
      keyValues: opts.keyValues
    });
  }

  function method(level) {
    // Not a tail call: strict-mode tail calls drop their frame from the
    // stack, and the frame count above relies on this one being there.
    return function (message, options) {
      var sent = log(level, message, options);
      return sent;
    };
  }

  var listeners = [];

  orvane.log = Object.freeze({
    Level: Level,
    trace: method(Level.Trace),
    debug: method(Level.Debug),
    info: method(Level.Info),
    warn: method(Level.Warn),
    error: method(Level.Error),
    // The shell sends no log records to pages, so a listener is kept but
    // never called; the returned function removes it.
    attachLogger: function (fn) {
      listeners.push(fn);
      return Promise.resolve(function () {
        var at = listeners.indexOf(fn);
        if (at >= 0) {
          listeners.splice(at, 1);
        }
      });
    },
    attachConsole: function () {
      return orvane.log.attachLogger(function () {});
    }
  });
})();
