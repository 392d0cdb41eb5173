#pragma once

namespace zandrel::shell {

// The page's side of the window bridge, injected into the top frame of our own origin at
// document start. It defines window.zandrel:
//   call(object, method, args) -> Promise   on(name, fn) -> unsubscribe   off(name)
//   emit(name, data)   log(message)   openUrl(url)
// and the hidden window.__zandrelBridge through which the window settles calls
// (settle(page, id, ok, value)) and delivers events (dispatch(name, args)).
extern const char kBridgeScript[];

}  // namespace zandrel::shell
