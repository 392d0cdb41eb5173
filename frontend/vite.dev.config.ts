import { defineConfig, mergeConfig, type Plugin } from "vite";
import base from "./vite.config.ts";

// Local development without the backend: the page gets a simulated bridge
// (dev/mock.ts) before its own script runs. Never part of `vite build`.
const mockBridge: Plugin = {
  name: "zandrel-mock-bridge",
  apply: "serve",
  transformIndexHtml: () => [
    { tag: "script", attrs: { type: "module", src: "/dev/mock.ts" }, injectTo: "head-prepend" },
  ],
};

export default mergeConfig(base, defineConfig({ plugins: [mockBridge], server: { host: "127.0.0.1" } }));
