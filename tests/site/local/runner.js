// Runs plans of page calls from a page with the app origin and reports each
// answer to the loopback test site (see LocalRunner in tests/e2e/harness.py).
//   runner.html?site=http://127.0.0.1:PORT (or served by the site itself, no query)
// The page polls GET {site}/e2e/plan; a plan is
//   {"seq": N, "concurrent": false, "calls": [{"cmd": "...", "args": {...}, "options": {...}}]}
// In args, {"$channel": "name"} becomes an orvane.Channel whose messages are
// reported, and {"$bytes": [..]} a Uint8Array. A call {"eval": "code"} runs
// the code as the body of an async function instead and reports what it
// returns or throws (not under the shell's own pages' policy, which forbids
// eval). A call {"invokeKey": true} answers the page's invoke key, once an
// answer of the bridge shows it has come. A call {"navigate": url} sends the
// page there and never settles, so that this page takes no further plan. A
// call {"submit": {"action": url, "fields": {...}, "method": "get"}} sends a
// form there (by POST unless a method is given) and answers at once (the
// page may go, or stay where the shell keeps it). A call with "after": {"channel": "name", "count": n} is
// made only once that channel has delivered n messages to the page (in a
// concurrent plan, so that it lands while another call is still streaming).
// Reports (POST {site}/report):
//   {"runner": N, "index": i, "ok": true, "value": v} or {... "ok": false, "error": e}
//   {"runner": N, "channel": "name", "message": m}
//   {"runner": N, "done": true}
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  // A runner served by the test site itself (the live site) reports to its own origin.
  var site = params.get('site') || location.origin;
  var state = document.getElementById('state');
  // A plan is done only once its channel messages have reached the site.
  var pendingChannelReports = [];
  // Messages delivered per channel name, and calls waiting for a count.
  var delivered = {};
  var waiting = [];

  function deliveredOne(name) {
    delivered[name] = (delivered[name] || 0) + 1;
    waiting = waiting.filter(function (w) {
      if (w.channel !== name || delivered[name] < w.count) {
        return true;
      }
      w.resolve();
      return false;
    });
  }

  function after(condition) {
    if (!condition || (delivered[condition.channel] || 0) >= condition.count) {
      return Promise.resolve();
    }
    return new Promise(function (resolve) {
      waiting.push({ channel: condition.channel, count: condition.count, resolve: resolve });
    });
  }

  function report(body) {
    // A plain-text body keeps the request simple: no preflight.
    var text = JSON.stringify(body);
    function send() {
      return fetch(site + '/report', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: text });
    }
    // A navigation the page starts ends its loads in flight, also when the
    // shell then cancels it and the page stays: such a report goes again.
    function attempt(left) {
      return send().catch(function (e) {
        if (left === 0) {
          throw e;
        }
        return new Promise(function (resolve) { setTimeout(resolve, 200); }).then(function () { return attempt(left - 1); });
      });
    }
    return attempt(10);
  }

  function encode(value) {
    if (value instanceof ArrayBuffer) {
      return { $bytes: Array.from(new Uint8Array(value)) };
    }
    if (value instanceof Error) {
      return String(value);
    }
    return value === undefined ? null : value;
  }

  function prepare(value, seq) {
    if (Array.isArray(value)) {
      return value.map(function (v) { return prepare(v, seq); });
    }
    if (value !== null && typeof value === 'object') {
      if (typeof value.$channel === 'string') {
        var name = value.$channel;
        // Each report is its own request and may reach the site out of
        // order; the delivery number lets the harness restore the order.
        var n = 0;
        return new window.orvane.Channel(function (message) {
          pendingChannelReports.push(
            report({ runner: seq, channel: name, n: n++, message: encode(message) }));
          deliveredOne(name);
        });
      }
      if (Array.isArray(value.$bytes)) {
        return Uint8Array.from(value.$bytes);
      }
      var out = {};
      Object.keys(value).forEach(function (k) { out[k] = prepare(value[k], seq); });
      return out;
    }
    return value;
  }

  function runOne(plan, call, index) {
    return after(call.after).then(function () {
      var settled;
      try {
        if (typeof call.eval === 'string') {
          settled = new Function('return (async function () {' + call.eval + '\n})();')();
        } else if (typeof call.navigate === 'string') {
          location.href = call.navigate;
          settled = new Promise(function () {});
        } else if (call.submit) {
          var form = document.createElement('form');
          form.method = call.submit.method || 'post';
          form.action = call.submit.action;
          Object.keys(call.submit.fields || {}).forEach(function (name) {
            var field = document.createElement('input');
            field.type = 'hidden';
            field.name = name;
            field.value = call.submit.fields[name];
            form.appendChild(field);
          });
          document.body.appendChild(form);
          form.submit();
          settled = Promise.resolve(null);
        } else if (call.invokeKey) {
          settled = window.orvane.invoke('orvane_app_info').then(function () {
            return [location.origin, window.__orvaneBridge.invokeKey];
          });
        } else {
          settled = window.orvane.invoke(call.cmd, prepare(call.args, plan.seq), call.options);
        }
      } catch (e) {
        settled = Promise.reject('invoke threw: ' + String(e));
      }
      return settled;
    }).then(
      function (value) { return report({ runner: plan.seq, index: index, ok: true, value: encode(value) }); },
      function (error) { return report({ runner: plan.seq, index: index, ok: false, error: encode(error) }); }
    );
  }

  function runPlan(plan) {
    state.textContent = 'running plan ' + plan.seq;
    var calls = plan.calls || [];
    var all;
    if (plan.concurrent) {
      all = Promise.all(calls.map(function (call, i) { return runOne(plan, call, i); }));
    } else {
      all = calls.reduce(function (previous, call, i) {
        return previous.then(function () { return runOne(plan, call, i); });
      }, Promise.resolve());
    }
    return all
      .then(function () {
        var pending = pendingChannelReports;
        pendingChannelReports = [];
        return Promise.all(pending);
      })
      .then(function () { return report({ runner: plan.seq, done: true }); });
  }

  function poll() {
    var next = function () { setTimeout(poll, 100); };
    fetch(site + '/e2e/plan', { cache: 'no-store' })
      // A poll that a navigation of the page ended is just asked again.
      .then(function (response) { return response.status === 200 ? response.json() : null; }, function () { return null; })
      .then(function (plan) { return plan ? runPlan(plan) : null; })
      .catch(function (e) { return report({ runner: 'error', error: String(e) }); })
      .then(next, next);
  }

  if (!window.orvane) {
    report({ runner: 'error', error: 'window.orvane is missing' });
  }
  poll();
})();
