import InfoPage from "./pages/InfoPage.svelte";
import SettingsPage from "./pages/SettingsPage.svelte";
import CollectionsPage from "./pages/CollectionsPage.svelte";
import LiveriesPage from "./pages/LiveriesPage.svelte";
import GaragePage from "./pages/GaragePage.svelte";

/** The screens by the part of the address after "#"; any other path shows nothing. */
export const routes = {
  "/": InfoPage,
  "/settings": SettingsPage,
  "/collections": CollectionsPage,
  "/liveries": LiveriesPage,
  "/garage": GaragePage,
};
