import { getContext, setContext, type Component } from "svelte";
import { writable, type Readable, type Writable } from "svelte/store";
import { createBackgroundStore, type BackgroundStore } from "./background";
import { Bridge } from "./bridge";
import { createNoticeList } from "./notices";
import { createCurrentUserStore, type CurrentUserStore } from "./stores/currentUser";
import { createLibraryStore, type LibraryStore } from "./stores/library";
import { createListStateStore } from "./stores/listState";
import { createSettingsStore, createVersionCheckRequester, createVersionStore } from "./stores/settings";
import {
  createFilterStore,
  createFilteredItemsStore,
  createGarageStore,
  createItemCountStore,
  createProcessStore,
  createStatusMapStore,
  type CardList,
} from "./stores/sync";
import type {
  CurrentProcess,
  CurrentUser,
  GarageItem,
  ItemFilter,
  ItemListState,
  Settings,
  StatusMap,
  VersionCheck,
} from "./types";

export interface ModalEntry {
  id: number;
  component: Component<any>;
  props: Record<string, unknown>;
  /** What had the focus when the dialog opened; it gets it back when the dialog closes. */
  opener: HTMLElement | null;
  /** A question rather than a page: the dialog is only as wide as a short text needs. */
  narrow: boolean;
}

/** Everything the screens share, made once per page load. */
export interface App {
  bridge: Bridge;
  settings: Readable<Settings | undefined>;
  requestVersionCheck: () => void;
  version: Readable<VersionCheck>;
  currentUser: CurrentUserStore;
  itemCount: Readable<number | undefined>;
  statusMap: Readable<StatusMap>;
  /** How current the list of liveries is. */
  listState: Readable<ItemListState>;
  filter: Writable<ItemFilter>;
  filteredItems: CardList;
  process: Readable<CurrentProcess>;
  garage: Readable<GarageItem[] | undefined>;
  /** The livery folder's sizes and the folders no longer followed. */
  library: LibraryStore;
  /** The desktop program's background schedule. */
  background: BackgroundStore;
  modals: Writable<ModalEntry[]>;
  /** The banners above the screens: start-up notices that stay until dismissed. */
  notices: ReturnType<typeof createNoticeList>;
}

export function createApp(bridge: Bridge): App {
  const settings = createSettingsStore(bridge);
  const requestVersionCheck = createVersionCheckRequester(bridge);
  const filter = createFilterStore();
  return {
    bridge,
    settings,
    requestVersionCheck,
    version: createVersionStore(bridge, requestVersionCheck),
    currentUser: createCurrentUserStore(bridge),
    itemCount: createItemCountStore(bridge),
    statusMap: createStatusMapStore(bridge),
    listState: createListStateStore(bridge),
    filter,
    filteredItems: createFilteredItemsStore(bridge, filter),
    process: createProcessStore(bridge),
    garage: createGarageStore(bridge),
    library: createLibraryStore(bridge),
    background: createBackgroundStore(bridge),
    modals: writable([]),
    notices: createNoticeList(),
  };
}

let nextModalId = 1;

/** Puts a dialog on top of the page; returns the function that closes it. */
export function openModal<P extends Record<string, unknown>>(
  app: App,
  component: Component<P>,
  props: P,
  { narrow = false }: { narrow?: boolean } = {},
): () => void {
  const id = nextModalId++;
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  app.modals.update((list) => [...list, { id, component, props, opener, narrow }]);
  return () => app.modals.update((list) => list.filter((m) => m.id !== id));
}

const KEY = Symbol("zandrel-app");

export function provideApp(app: App): void {
  setContext(KEY, app);
}

export function useApp(): App {
  return getContext<App>(KEY);
}
