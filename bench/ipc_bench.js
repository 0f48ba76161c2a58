// Page side of the IPC benchmark (bench/ipc_bench.cpp serves it). Page /a
// measures the primary road against bare custom-scheme POSTs; page /b, whose
// policy blocks the ipc: scheme, measures the fallback road against bare
// script-message round trips. Latency is the median over batches of 200
// sequential calls (the page clock is coarse), the two contenders' batches
// alternating; throughput is N concurrent calls over their total time, the
// median of rounds that alternate in the same way.
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  var N = Number(params.get('n') || 10000);
  // The page clock ticks in whole milliseconds: a batch this long reads a
  // call to 5 µs.
  var BATCH = 200;
  var ROUNDS = 5;
  var done = window.webkit.messageHandlers.benchDone;
  var echo = window.webkit.messageHandlers.benchEcho;

  function appInfo() { return window.orvane.invoke('orvane_app_info'); }
  function barePost() {
    return fetch('bench://localhost/echo', {
      method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Orvane-Callback': '1', 'Orvane-Error': '2', 'Orvane-Invoke-Key': 'x' }
    }).then(function (r) { return r.json(); });
  }
  // The fallback road without the page-side bookkeeping of invoke: a ready
  // call handed to the bridge's relay, which posts it to the handler.
  var rawId = 1e9;
  function rawFallback() {
    return new Promise(function (resolve) {
      var id = String(++rawId);
      function onReply(event) {
        if (event.detail.slice(0, event.detail.indexOf('\n')) === id) {
          document.removeEventListener('__orvaneIpcReply', onReply);
          resolve();
        }
      }
      document.addEventListener('__orvaneIpcReply', onReply);
      document.dispatchEvent(new CustomEvent('__orvaneIpcCall', { cancelable: true, detail: id + '\n' +
        window.__orvaneBridge.invokeKey + '\n' + JSON.stringify({ cmd: 'orvane_app_info', callback: 1, error: 2,
        payload: {}, options: { customProtocolIpcBlocked: true } }) }));
    });
  }
  function bareMessage() {
    return echo.postMessage(JSON.stringify({ cmd: 'orvane_app_info', callback: 1, error: 2, payload: {}, options: {} }));
  }

  async function sequential(n, call) {
    var batches = [];
    for (var i = 0; i < n; i += BATCH) {
      var start = performance.now();
      for (var j = 0; j < BATCH; j++) {
        await call();
      }
      batches.push((performance.now() - start) / BATCH);
    }
    batches.sort(function (a, b) { return a - b; });
    return batches[batches.length >> 1];
  }

  // Batches of the two contenders alternate, so a load that comes and goes
  // on the machine weighs on both alike.
  async function paired(n, first, second) {
    var a = [];
    var b = [];
    for (var i = 0; i < n; i += BATCH) {
      var start = performance.now();
      for (var j = 0; j < BATCH; j++) {
        await first();
      }
      a.push((performance.now() - start) / BATCH);
      start = performance.now();
      for (j = 0; j < BATCH; j++) {
        await second();
      }
      b.push((performance.now() - start) / BATCH);
    }
    var median = function (list) {
      list.sort(function (x, y) { return x - y; });
      return list[list.length >> 1];
    };
    return [median(a), median(b)];
  }

  async function concurrent(n, call) {
    var start = performance.now();
    var all = [];
    for (var i = 0; i < n; i++) {
      all.push(call());
    }
    await Promise.all(all);
    return n / ((performance.now() - start) / 1000);
  }

  // Rounds of the two contenders alternate too; each figure is the median
  // of its rounds.
  async function pairedConcurrent(n, first, second) {
    var a = [];
    var b = [];
    for (var round = 0; round < ROUNDS; round++) {
      a.push(await concurrent(n, first));
      b.push(await concurrent(n, second));
    }
    var median = function (list) {
      list.sort(function (x, y) { return x - y; });
      return list[list.length >> 1];
    };
    return [median(a), median(b)];
  }

  async function check(call, name) {
    var v = await call();
    if (typeof v === 'string') {
      v = JSON.parse(v);
    }
    var answer = v && v.v ? v.v : v;
    if (!answer || answer.name !== 'orvane-desktop') {
      throw new Error(name + ' answered ' + JSON.stringify(v));
    }
  }

  async function pageA() {
    await check(appInfo, 'primary road');
    await sequential(400, appInfo);
    await sequential(400, barePost);
    var out = { phase: 'a', n: N };
    var medians = await paired(N, appInfo, barePost);
    out.primary_median_ms = medians[0];
    out.post_median_ms = medians[1];
    var rates = await pairedConcurrent(N, appInfo, barePost);
    out.primary_per_s = rates[0];
    out.post_per_s = rates[1];
    return out;
  }

  async function pageB() {
    await check(appInfo, 'fallback road');
    await check(bareMessage, 'bare message');
    await sequential(400, appInfo);
    await sequential(400, bareMessage);
    var out = { phase: 'b', n: N };
    var medians = await paired(N, appInfo, bareMessage);
    out.fallback_median_ms = medians[0];
    out.message_median_ms = medians[1];
    out.raw_fallback_median_ms = await sequential(N, rawFallback);
    var rates = await pairedConcurrent(N, appInfo, bareMessage);
    out.fallback_per_s = rates[0];
    out.message_per_s = rates[1];
    return out;
  }

  (location.pathname === '/a' ? pageA() : pageB()).then(
    function (out) {
      done.postMessage(JSON.stringify(out));
      if (out.phase === 'a') {
        location.href = '/b?n=' + N;
      }
    },
    function (e) { done.postMessage(JSON.stringify({ phase: 'error', error: String(e && e.message || e) })); }
  );
})();
