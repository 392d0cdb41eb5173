#pragma once

#include <functional>
#include <string>

#include "core/logging.h"
#include "shell/app_context.h"
#include "shell/bindings.h"

namespace zandrel::shell {

struct Colour {
  int red = 0, green = 0, blue = 0, alpha = 0;
};

// What the entry tells a transport (the window or the browser-mode bridge).
struct ShellOptions {
  std::string title = "zandrel";
  int width = 1024;
  int height = 768;
  int min_width = 800;
  int min_height = 600;
  Colour background{27, 38, 54, 1};
  // Called once with the context before the page can make any call.
  std::function<void(core::Context*)> on_startup;
};

// The transport-independent part of the shell: the context, the bound methods and the options.
struct Shell {
  explicit Shell(log::ShellLogger& logger) : context(logger) {}

  // Declared first so that it outlives the context, whose destructor waits for the tasks
  // that may still be inside a bound method.
  BindingRegistry registry;
  ShellOptions options;
  AppContext context;
};

}  // namespace zandrel::shell
