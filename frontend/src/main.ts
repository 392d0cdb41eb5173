import { mount } from "svelte";
import { writable } from "svelte/store";
import "./app.css";
import App from "./App.svelte";
import { createApp } from "./lib/app";
import { Bridge } from "./lib/bridge";
import { followWindowNavigation } from "./lib/navigate";
import { defaultTransport } from "./lib/transport";
import { routes } from "./routes";

// Set when the backend refuses this page: it has no valid session.
const refused = writable(false);
const bridge = new Bridge(defaultTransport({ onRefused: () => refused.set(true) }));
const app = createApp(bridge);

// The settings run for the whole page life; every value (the first empty
// one too) asks for a version check, so a saved pre-release switch applies at once.
app.settings.subscribe(() => app.requestVersionCheck());

// The list of cards lives for the whole page life too: its first request goes out with the
// first calls, not after the page is built, and the Liveries page shows it at once on every visit.
app.filteredItems.subscribe(() => {});

// The desktop program may ask for a screen (a click on a notification while the page is open).
followWindowNavigation(bridge, routes);

mount(App, { target: document.getElementById("root")!, props: { app, refused } });
