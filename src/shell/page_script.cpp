#include "shell/page_script.hpp"

#include <nlohmann/json.hpp>

namespace pelora_lib::shell {

namespace {
constexpr const char* kScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.velomir;
  if (!handler) return;
  var TOKEN = __TOKEN__;
  var post = handler.postMessage;
  var send = function (message) {
    var m = {};
    if (message && typeof message === 'object') {
      for (var k in message) if (Object.prototype.hasOwnProperty.call(message, k)) m[k] = message[k];
    }
    m.token = TOKEN;
    return post.call(handler, m);
  };
  Object.defineProperty(handler, 'postMessage', { value: send, writable: false, configurable: false });
  // keeps the stamped handler object alive for the life of the page
  Object.defineProperty(window, Symbol('velomir-bridge'), { value: handler });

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
    send({ cmd: 'opener.open_url', args: { url: url.href } }).catch(function () {});
  });
})();
)JS";
}  // namespace

std::string page_script(std::string_view token) {
    std::string s = kScript;
    auto pos = s.find("__TOKEN__");
    // a JSON string literal is a valid JavaScript string literal
    s.replace(pos, 9, nlohmann::json(std::string(token)).dump());
    return s;
}

}  // namespace pelora_lib::shell
