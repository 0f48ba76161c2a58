// orvane.updater: check for a newer release, download it with progress,
// install it.
(function () {
  'use strict';
  var orvane = window.orvane;
  if (!orvane) {
    return;
  }

  // Any header collection (Headers, Map, array of pairs, plain object)
  // becomes a list of [name, value] pairs.
  function headerPairs(headers) {
    if (headers === undefined || headers === null) {
      return undefined;
    }
    if (Array.isArray(headers)) {
      return headers.map(function (pair) { return [String(pair[0]), String(pair[1])]; });
    }
    var out = [];
    if (typeof headers.forEach === 'function' && !(headers instanceof Array)) {
      headers.forEach(function (value, name) { out.push([String(name), String(value)]); });
      return out;
    }
    Object.keys(headers).forEach(function (name) { out.push([name, String(headers[name])]); });
    return out;
  }

  function requestArgs(options, extra) {
    var args = extra || {};
    if (options) {
      var headers = headerPairs(options.headers);
      if (headers !== undefined) {
        args.headers = headers;
      }
      if (options.timeout !== undefined) {
        args.timeout = options.timeout;
      }
    }
    return args;
  }

  function close(rid) {
    return orvane.invoke('plugin:resources|close', { rid: rid });
  }

  function Update(result) {
    this.rid = result.rid;
    this.available = true;
    this.currentVersion = result.currentVersion;
    this.version = result.version;
    this.date = result.date;
    this.body = result.body;
    this.rawJson = result.rawJson;
    this.downloadedBytes = null;
  }

  function progressChannel(onEvent) {
    var channel = new orvane.Channel();
    if (typeof onEvent === 'function') {
      channel.onmessage = onEvent;
    }
    return channel;
  }

  Update.prototype.download = function (onEvent, options) {
    var self = this;
    var args = requestArgs(options, { rid: this.rid, onEvent: progressChannel(onEvent) });
    return orvane.invoke('plugin:updater|download', args).then(function (bytesRid) {
      var previous = self.downloadedBytes;
      self.downloadedBytes = bytesRid;
      if (previous !== null) {
        return close(previous).catch(function () {}).then(function () {});
      }
    });
  };

  Update.prototype.install = function () {
    var self = this;
    if (this.downloadedBytes === null) {
      return Promise.reject('Update.install called before Update.download');
    }
    return orvane.invoke('plugin:updater|install', {
      updateRid: this.rid,
      bytesRid: this.downloadedBytes
    }).then(function () {
      // A successful install releases the downloaded package.
      self.downloadedBytes = null;
    });
  };

  Update.prototype.downloadAndInstall = function (onEvent, options) {
    var args = requestArgs(options, { rid: this.rid, onEvent: progressChannel(onEvent) });
    return orvane.invoke('plugin:updater|download_and_install', args).then(function () {});
  };

  Update.prototype.close = function () {
    var pending = [close(this.rid)];
    if (this.downloadedBytes !== null) {
      pending.push(close(this.downloadedBytes));
      this.downloadedBytes = null;
    }
    return Promise.all(pending).then(function () {});
  };

  orvane.updater = Object.freeze({
    // Resolves with an Update, or null when there is none.
    check: function (options) {
      var args = requestArgs(options, {});
      if (options) {
        if (options.proxy !== undefined) {
          args.proxy = options.proxy;
        }
        if (options.target !== undefined) {
          args.target = options.target;
        }
        if (options.allowDowngrades !== undefined) {
          args.allowDowngrades = options.allowDowngrades;
        }
      }
      return orvane.invoke('plugin:updater|check', args).then(function (result) {
        return result ? new Update(result) : null;
      });
    },
    Update: Update
  });
})();
