// Records exchanged with the backend, under the JSON keys the backend writes.
// Keys marked optional are left out by the backend when empty.

export interface Settings {
  ApiKey: string;
  DDSOnly: boolean;
  SyncOnStart: boolean;
  PreRelease: boolean;
  LogLevel: string;
  log: string;
  /** The log file's full path (where it will be once debug mode is on); the backend's, never sent back. */
  logPath?: string;
  LiveryFolder: string;
  ACCDocumentsFolder: string;
  /** Removed and replaced files go to the desktop's trash; missing from older backends. */
  UseTrash?: boolean;
  /** Syncs on a schedule while the desktop program runs; these four are missing from older backends. */
  BackgroundSync?: boolean;
  /** Minutes between background syncs, at least 15. */
  SyncInterval?: number;
  /** A desktop notification after a background sync that brought something new or failed. */
  Notifications?: boolean;
  /** Starts the program in the tray when the user logs in. */
  StartWithSession?: boolean;
}

export type BackgroundStateName = "idle" | "running" | "failed" | "paused" | "off";

/** The background schedule; "off" in browser mode and while the setting is off. */
export interface BackgroundState {
  State: BackgroundStateName;
  Paused: boolean;
  /** Unix seconds of the next planned sync; 0 when none is planned. */
  NextRun: number;
  /** Why the last background sync failed; empty otherwise. */
  LastError: string;
  /**
   * Whether this program keeps the schedule (the desktop program); false in browser mode.
   * Missing from older backends.
   */
  Scheduling?: boolean;
}

export interface Result {
  success: boolean;
  message: string;
}

export interface Version {
  version?: string;
  commit?: string;
}

export interface ReleaseFile {
  name?: string;
  path?: string;
}

export interface Release {
  version: string;
  commit: string;
  description?: string;
  archive?: string;
  files?: ReleaseFile[];
}

export interface VersionCheck {
  current?: Version;
  remote?: Release;
  is_newer?: boolean;
  pre_release?: boolean;
  /** Why the release could not be fetched; absent when the check reached the release host. */
  error?: string;
}

export interface MenuSettings {
  texCap?: number;
  texDDS?: number;
  /** The game has not written the file yet (it does at its first start). */
  fileMissing?: boolean;
  /** Why the file could not be read. */
  problem?: string;
}

export interface CurrentUser {
  id: number;
  name: string;
  displayName: string;
  success: boolean;
  autoFollowCollections: string;
  /** Why the check failed; absent after a successful check. */
  error?: string;
  /** The service answered and refused the API key (401 or 403); absent otherwise. */
  key_refused?: boolean;
}

export interface ImageVariants {
  medium: string;
  large: string;
  wide: string;
}

export interface Author {
  name: string;
  url: string;
  avatar?: string;
}

export interface Artist {
  uri?: string;
  title?: string;
  type?: string;
}

export interface Car {
  id: number;
  uuid: string;
  title: string;
  preview: ImageVariants;
  game_id: number;
}

export interface ServiceFile {
  id: string;
  name: string;
  checksums: { md5: string };
  url: string;
  filename: string;
  lastChange: string;
  description?: string;
}

export interface Livery {
  id: number;
  uuid: string;
  folder_name?: string;
  files?: ServiceFile[];
  readme?: string;
  description?: string;
  title: string;
  url: string;
  created: number;
  changed: number;
  author: Author;
  artist: Artist;
  car: string;
  preview: ImageVariants;
  car_files?: ServiceFile[];
}

export const LIVERY_STATUSES = [
  "Unknown",
  "New",
  "Unchanged",
  "UpdatePending",
  "Skipped",
  "Failed",
  "Created",
  "Updated",
  "Conflict",
] as const;
export type LiveryStatus = (typeof LIVERY_STATUSES)[number];

export const FILE_STATUSES = [
  "new",
  "unchanged",
  "update_pending",
  "removal_pending",
  "empty",
  "failed",
  "created",
  "updated",
  "removed",
  "creating",
  "updating",
  "removing",
] as const;
export type LiveryFileStatus = (typeof FILE_STATUSES)[number];

export interface FileSyncItem {
  name: string;
  file: ServiceFile;
  status: LiveryFileStatus | "";
  status_message: string;
  LocalFilePath: string;
  /** Why the last sync could not write this file, while it is still to be written. */
  LastFailure?: string;
}

export interface LiverySyncItem {
  Id: number;
  Livery: Livery;
  Status: LiveryStatus | "";
  StatusMessage: string;
  LiveryFiles: FileSyncItem[] | null;
  CarFiles: FileSyncItem[] | null;
  /** The last sync that failed for this livery, while it is still to be synced (At: Unix ms). */
  LastFailure?: { Message: string; At: number };
}

export interface ItemFilter {
  name: string;
  status_disabled: Record<string, boolean>;
}

/** Count of items per livery status, keys in ascending byte order. */
export type StatusMap = Record<string, number>;

/**
 * How current the list of liveries is: when a run last listed every followed collection (Unix
 * ms, 0 before one), and whether a run failed to list them since (the list is then that of
 * ListedAt).
 */
/** The race numbers of a car file on disk and of the service's, before an update (null: unknown). */
export interface CarFileComparison {
  name: string;
  localRaceNumber: number | null;
  newRaceNumber: number | null;
  problem: string;
}

export interface ItemListState {
  ListedAt: number;
  Stale: boolean;
}

export interface CurrentProcess {
  Id: string;
  Message: string;
  Running: boolean;
  Current: number;
  Total: number;
  Succeeded: boolean;
  Canceled: boolean;
  Error: string;
  /** Liveries a succeeded run left failed or alone (folders not made by Zandrel). */
  Problems?: number;
  /** The run only compares (the check at start-up): nothing to cancel, and a sync can follow it. */
  CheckOnly?: boolean;
}

export interface CarFileContent {
  carGuid: number;
  teamGuid: number;
  raceNumber: number;
  raceNumberPadding: number;
  auxLightKey: number;
  auxLightColor: number;
  skinTemplateKey: number;
  skinColor1Id: number;
  skinColor2Id: number;
  skinColor3Id: number;
  sponsorId: number;
  skinMaterialType1: number;
  skinMaterialType2: number;
  skinMaterialType3: number;
  rimColor1Id: number;
  rimColor2Id: number;
  rimMaterialType1: number;
  rimMaterialType2: number;
  teamName: string;
  nationality: number;
  displayName: string;
  competitorName: string;
  competitorNationality: number;
  teamTemplateKey: number;
  carModelType: number;
  cupCategory: number;
  licenseType: number;
  useEnduranceKit: number;
  customSkinName: string;
  bannerTemplateKey: number;
}

export interface GarageItem {
  name: string;
  content: CarFileContent;
  file: FileSyncItem;
  livery: LiverySyncItem;
  car: Car;
}

/** The head of the filtered list of cards and how many items pass the filter in all. */
export interface CardPage {
  total: number;
  cards: LiverySyncItem[];
}

/** How much of a followed collection is on disk. */
export interface CollectionUsage {
  id: number;
  label: string;
  /** The liveries it lists. */
  liveries: number;
  /** Of those, the ones whose folder Zandrel made. */
  onDisk: number;
  bytes: number;
}

/** A livery folder Zandrel made that no followed collection lists any more. */
export interface UnfollowedFolder {
  folderName: string;
  bytes: number;
  /** Seconds since the epoch. */
  lastSynced: number;
}

/** The livery folder's sizes, by what the last sync found followed. */
export interface LibraryReport {
  /** The followed collections were loaded at least once since the start. */
  known: boolean;
  /** ... and all of them loaded then: only then are folders offered for removal. */
  complete: boolean;
  liveryFolder: string;
  /** Why the livery folder could not be read. */
  error: string;
  total: number;
  followed: number;
  unfollowed: number;
  notOurs: number;
  collections: CollectionUsage[];
  unfollowedFolders: UnfollowedFolder[];
}

/** What became of one folder asked to be removed. */
export interface FolderRemoval {
  folderName: string;
  removed: boolean;
  /** "Moved to trash" (Windows: "Moved to the Recycle Bin"), "Removed", or why it stayed. */
  outcome: string;
}
