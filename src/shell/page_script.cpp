/*
 * Builds the script that gives an app page its object for calling the shell. In the template,
 * invoke() writes the arguments as JSON text, measures it, posts it with the token, and turns the
 * {ok} or {err} envelope that comes back into a resolved or rejected promise. Events take the
 * other way: receive() parses the payload and passes it to the functions registered through
 * listen(). Closing the window, opening links, notifying and setting the badge are invoke() calls
 * with shell: names. page_script() has to fill all four placeholders, since one left over would be
 * an undefined identifier that stops the script.
 */
#include "shell/page_script.hpp"

#include <nlohmann/json.hpp>

#include "shell/policy.hpp"

namespace pelora_lib::shell {

namespace {
// The page sees window.__VELOMIR__:
//   invoke(cmd, args) -> Promise (resolves with the answer, rejects with the error value)
//   listen(event, handler) -> unlisten(); handler({event, payload})
//   onCloseRequested(handler) -> unlisten(), notificationPermission() -> Promise<"granted">
// and, for convenience, label, destroyWindow(), openUrl(url), notify(title, body), setBadge(count).
// Only this frame's closure holds the token; other frames and pages that reach the handler cannot call.
constexpr const char* kScript = R"JS((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velomir;
  if (!handler || window.__VELOMIR__) return;
  var TOKEN = __TOKEN__;
  var LABEL = __LABEL__;
  var MAX_ARGS = __MAX_ARGS__;
  var TOO_LARGE = __TOO_LARGE__;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var listeners = new Map();
  var hasOwn = Object.prototype.hasOwnProperty;

  // The shell counts the arguments' JSON text in UTF-8 bytes without the backslashes of escapes;
  // each UTF-16 unit is at least one byte, so what is over the limit here is over it there too and
  // is refused before the engine copies it across.
  function payloadAtLeast(text) {
    var escapes = 0;
    for (var i = text.indexOf('\\'); i >= 0; i = text.indexOf('\\', i + 2)) escapes++;
    return text.length - escapes;
  }

  // The arguments travel as JSON text, which the shell reads once, with its own limits.
  function invoke(cmd, args) {
    var name = String(cmd);
    var text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject('The arguments of the command ' + name + ' cannot be written as JSON: ' +
        String(e && e.message ? e.message : e));
    }
    if (typeof text !== 'string') return Promise.reject('The arguments of the command ' + name + ' must be an object.');
    if (payloadAtLeast(text) > MAX_ARGS) return Promise.reject('The arguments of the command ' + name + TOO_LARGE);
    var message = { token: TOKEN, cmd: name, args: text };
    return post(message).then(function (answer) {
      var envelope;
      try { envelope = typeof answer === 'string' ? parse(answer) : answer; } catch (e) { throw 'unreadable answer'; }
      if (envelope && hasOwn.call(envelope, 'ok')) return envelope.ok;
      throw envelope ? envelope.err : 'the shell gave no answer';
    });
  }
  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = { fn: fn };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function receive(event, text) {
    var set = listeners.get(event);
    if (!set) return;
    var payload;
    try { payload = JSON.parse(text); } catch (e) { return; }
    Array.from(set).forEach(function (entry) {
      try { entry.fn({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  var closeHandlers = 0;
  function onCloseRequested(fn) {
    var stop = listen('shell:close-requested', fn);
    if (closeHandlers++ === 0) invoke('shell:intercept_close', { on: true }).catch(function () {});
    var done = false;
    return function () {
      if (done) return;
      done = true;
      stop();
      if (--closeHandlers === 0) invoke('shell:intercept_close', { on: false }).catch(function () {});
    };
  }
  var OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var node = e.target;
    var a = node && node.closest ? node.closest('a') : null;
    if (!a || !a.hasAttribute('href')) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (err) { return; }
    if (OPENABLE.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('shell:open_url', { url: url.href }).catch(function () {});
  });
  var api = Object.freeze({
    label: LABEL,
    invoke: invoke,
    listen: listen,
    onCloseRequested: onCloseRequested,
    destroyWindow: function () { return invoke('shell:destroy_window', {}); },
    openUrl: function (url) { return invoke('shell:open_url', { url: String(url) }); },
    notify: function (title, body) { return invoke('shell:notify', { title: String(title), body: String(body == null ? '' : body) }); },
    notificationPermission: function () { return Promise.resolve('granted'); },
    setBadge: function (count) { return invoke('shell:set_badge', { count: count > 0 ? count : null }); }
  });
  Object.defineProperty(window, '__VELOMIR__', { value: api });
  Object.defineProperty(window, '__velomirReceive', { value: receive });
})();
)JS";

// Fills one placeholder, at its first occurrence only, and passes over a missing one in silence.
// Each placeholder may therefore stand only once in the template; a second use would reach the
// page unfilled.
void replace(std::string& s, std::string_view from, const std::string& to) {
    auto pos = s.find(from);
    // Without this test a missing placeholder would hand npos to std::string::replace, which
    // throws std::out_of_range.
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
}
}  // namespace

// The limit should be the one the shell itself applies, as the page refuses larger calls before
// posting them. The page's count can be lower than the shell's, so the shell still has to measure:
// with a limit of 6, the JSON string "ééé" counts 5 UTF-16 units in the page and passes, but is 8
// bytes in UTF-8.
std::string page_script(std::string_view token, std::string_view label, std::size_t max_argument_bytes) {
    std::string s = kScript;
    // Bare digits, so that MAX_ARGS is a number and not a string. A limit of 0 makes the page
    // refuse every call, because even {} counts 2.
    replace(s, "__MAX_ARGS__", std::to_string(max_argument_bytes));
    // The text starts with a space because invoke() puts it straight after the command name. For
    // 2097152 the page rejects with "... the command NAME are larger than the 2 MiB one call may
    // carry."
    replace(s, "__TOO_LARGE__", nlohmann::json(arguments_too_large_tail(max_argument_bytes)).dump());
    // JSON string literals are valid JavaScript string literals
    replace(s, "__TOKEN__", nlohmann::json(std::string(token)).dump());
    replace(s, "__LABEL__", nlohmann::json(std::string(label)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    return s;
}

}  // namespace pelora_lib::shell
