/*
 * The script turns the WebKit message handler into promises and events for the page. Requests
 * leave as JSON strings with a kind; a call also files its resolve and reject functions under a
 * fresh id, and settle takes that entry out to complete the promise. Events come in through
 * dispatch to the functions added with on.
 */
#include "shell/window/bridge_script.h"

namespace zandrel::shell {

// An answer for another page or an id no longer pending is dropped, so a promise settles once.
// Each on() wraps fn anew: the same fn added twice gets two entries, and an unsubscribe removes
// just its own. The dispatch loop walks a copy of the set, so listeners may unsubscribe while it
// runs.
const char kBridgeScript[] = R"JS((() => {
  "use strict";
  if (window.zandrel || !window.webkit || !window.webkit.messageHandlers.zandrel) return;
  const channel = window.webkit.messageHandlers.zandrel;
  const post = (message) => channel.postMessage(JSON.stringify(message));
  // Answers carry the id of the document that asked, so none reaches a reloaded page.
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("");
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const hook = {
    settle(from, id, ok, value) {
      if (from !== page) return;
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value);
      else entry.reject(new Error(value));
    },
    dispatch(name, args) {
      const fns = listeners.get(name);
      if (!fns) return;
      for (const fn of [...fns]) {
        try {
          fn(...args);
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, "__zandrelBridge", { value: Object.freeze(hook) });

  const bridge = {
    call(object, method, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          post({ kind: "call", page, id, object, method, args: args === undefined ? [] : args });
        } catch (error) {
          pending.delete(id);
          reject(error);
        }
      });
    },
    on(name, fn) {
      let fns = listeners.get(name);
      if (!fns) listeners.set(name, (fns = new Set()));
      const entry = (...args) => fn(...args);
      fns.add(entry);
      return () => {
        fns.delete(entry);
      };
    },
    off(name) {
      listeners.delete(name);
    },
    emit(name, data) {
      post({ kind: "emit", name: String(name), data: data === undefined ? [] : data });
    },
    log(message) {
      post({ kind: "log", message: String(message) });
    },
    openUrl(url) {
      post({ kind: "open-url", url: String(url) });
    },
  };
  Object.defineProperty(window, "zandrel", { value: Object.freeze(bridge) });
})();
)JS";

}  // namespace zandrel::shell
