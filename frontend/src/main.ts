import { mount } from "svelte";
import "./app.css";
import App from "./App.svelte";
import { createApp } from "./lib/app";
import { Bridge } from "./lib/bridge";
import { defaultTransport } from "./lib/transport";

const app = createApp(new Bridge(defaultTransport()));

// The settings run for the whole page life; every value (the first empty
// one too) asks for a version check, so a saved pre-release switch applies at once.
app.settings.subscribe(() => app.requestVersionCheck());

mount(App, { target: document.getElementById("root")!, props: { app } });
