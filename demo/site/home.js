// The demo home: each card calls one thing the shell gives the web
// application and shows what came back, failures as the shell words them.
(function () {
  "use strict";

  var shell = window.orvane && typeof window.orvane.invoke === "function" ? window.orvane : null;
  var NO_BRIDGE = "No bridge on this page: open it in the Orvane shell (scripts/run.sh).";

  function byId(id) {
    return document.getElementById(id);
  }

  // Tells the demo server, which prints it in the terminal and lists it below.
  function report(kind, text, data) {
    var body = { kind: kind, text: text };
    if (data) body.data = data;
    return fetch("/demo/events", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body)
    }).catch(function () {});
  }

  function show(id, text, ok) {
    var el = byId(id);
    el.textContent = text;
    el.className = "result " + (ok ? "ok" : "fail");
  }

  // Calls a shell command; the result line shows render(answer) or the
  // rejection text. The demo server gets the same line and the answer as
  // data, or only told(answer) where the answer is a secret.
  function call(resultId, command, args, render, told) {
    if (!shell) {
      show(resultId, NO_BRIDGE, false);
      return Promise.resolve();
    }
    return shell.invoke(command, args).then(
      function (answer) {
        show(resultId, render(answer), true);
        if (told) report(command, command + ": " + told(answer));
        else report(command, command + ": " + render(answer), { answer: answer });
      },
      function (error) {
        var text = typeof error === "string" ? error : JSON.stringify(error);
        show(resultId, text, false);
        report(command, command + " failed: " + text);
      }
    );
  }

  // --- orvane_app_info ---------------------------------------------------------
  function days(seconds) {
    return seconds % 86400 === 0 ? seconds / 86400 + " days" : seconds / 60 + " min";
  }
  var infoReady = call("info-result", "orvane_app_info", {}, function (info) {
    var facts = [
      ["name", info.name],
      ["version", info.version],
      ["built for", info.os + " / " + info.arch]
    ];
    var policy = info.token_policy || {};
    facts.push(["access token", days(policy.access_lifetime_seconds)]);
    facts.push(["refresh token", days(policy.refresh_lifetime_seconds)]);
    facts.push(["idle / hard max", days(policy.idle_max_seconds) + " / " + days(policy.hard_max_seconds)]);
    var list = byId("info-facts");
    list.textContent = "";
    facts.forEach(function (fact) {
      var dt = document.createElement("dt");
      var dd = document.createElement("dd");
      dt.textContent = fact[0];
      dd.textContent = String(fact[1]);
      list.appendChild(dt);
      list.appendChild(dd);
    });
    return info.name + " " + info.version + " for " + info.os + "/" + info.arch;
  });

  // --- refresh token ---------------------------------------------------------
  var random = new Uint8Array(6);
  crypto.getRandomValues(random);
  byId("refresh").value = "demo-" + Array.from(random, function (b) {
    return b.toString(16).padStart(2, "0");
  }).join("");

  function ids() {
    return { tenantId: byId("tenant").value, partyId: byId("party").value };
  }
  function account() {
    return byId("tenant").value + ":" + byId("party").value;
  }
  byId("save-token").addEventListener("click", function () {
    var args = ids();
    args.refreshToken = byId("refresh").value;
    call("token-result", "orvane_token_save", args, function () {
      return "Saved in the keychain as " + account() + ".";
    });
  });
  byId("load-token").addEventListener("click", function () {
    call("token-result", "orvane_token_load", ids(), function (token) {
      return token === null ? "No token stored for " + account() + "." : "Loaded for " + account() + ": " + token;
    }, function (token) {
      return token === null ? "nothing stored for " + account() : "loaded the token of " + account();
    });
  });
  byId("clear-token").addEventListener("click", function () {
    call("token-result", "orvane_token_clear", ids(), function () {
      return "Cleared " + account() + ".";
    });
  });

  // --- notification ------------------------------------------------------------
  byId("send-notification").addEventListener("click", function () {
    if (typeof Notification !== "function") {
      show("notify-result", "This page has no Notification interface.", false);
      return;
    }
    Promise.resolve(Notification.requestPermission()).then(
      function (answer) {
        if (answer !== "granted") {
          show("notify-result", "Permission: " + answer + "; nothing sent.", false);
          report("notification", "notification permission: " + answer);
          return;
        }
        new Notification("Orvane demo", { body: "Sent from the demo page at " + new Date().toLocaleTimeString() });
        show("notify-result", "Sent; look at the desktop's notifications.", true);
        report("notification", "notification sent");
      },
      function (error) {
        var text = typeof error === "string" ? error : String(error);
        show("notify-result", text, false);
        report("notification", "notification permission failed: " + text);
      }
    );
  });

  // --- links ---------------------------------------------------------------------
  // Registered after the shell's own handlers, so by the time this runs the
  // shell has taken the click (cancelled it) or left it to the page.
  window.addEventListener("click", function (event) {
    var link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link) return;
    if (link.id === "blank-link") {
      var taken = event.defaultPrevented;
      show("links-result", taken
        ? "The shell took the link to open it in the desktop's browser; the server log shows when /about arrives."
        : "No page script took the link, so the window's own policy decides; the server log shows who asks for /about.",
        taken);
      report("link", taken ? "new-window link taken by the shell's page script" : "new-window link left to the window");
    } else if (link.id === "foreign-link") {
      report("link", "foreign-origin link clicked (the window sends it to the desktop's browser)");
    } else if (link.id === "download-link") {
      show("download-result", "Asked for orvane-demo.txt; the server log shows it sent.", true);
    }
  });

  // --- what the server saw ---------------------------------------------------
  var seen = 0;
  function poll() {
    fetch("/demo/events?after=" + seen).then(function (response) {
      return response.json();
    }).then(function (items) {
      var list = byId("events");
      items.forEach(function (item) {
        seen = Math.max(seen, item.seq);
        var li = document.createElement("li");
        var time = document.createElement("span");
        time.className = "time";
        time.textContent = item.time;
        li.appendChild(time);
        li.appendChild(document.createTextNode(item.text));
        list.appendChild(li);
        if (item.kind === "download") show("download-result", "The server " + item.text + ".", true);
      });
      if (items.length) list.scrollTop = list.scrollHeight;
    }).catch(function () {}).then(function () {
      setTimeout(poll, 1000);
    });
  }
  poll();

  // The page is on screen with the shell's answer: say so, with where each
  // control is, for anyone driving the page from outside.
  infoReady.then(function () {
    requestAnimationFrame(function () {
      var controls = {};
      document.querySelectorAll("button, a.button").forEach(function (el) {
        var r = el.getBoundingClientRect();
        controls[el.id] = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
      });
      report("home", "home page shown" + (shell ? "" : " without the bridge"), { controls: controls });
    });
  });
})();
