// Types of the Atelier container's page interface, for editors written in
// TypeScript: the client module atelier.js (its exports below) and the raw
// bridge the container injects (`_osx`, `__bridge`, the menu's `ovl.osx.menu`).
// docs/page-api.md describes each call with examples.
//
//   import * as atelier from './lib/atelier.js';
//   const count: number = await atelier.picture.getPictureCount(folder.id);
//
// The client module's JSDoc is the source of these types; the tests check
// the two against each other with the TypeScript compiler.

// ---------------------------------------------------------------- errors

/** The container's error codes, as failure answers carry them. */
export declare const ErrorCode: Readonly<{
  /** A panel was cancelled by the user (project archives, file panel). */
  cancelled: 0;
  noError: 0;
  defaultError: 1;
  unknown: 5;
  inputMissing: 10;
  /** A storage path that climbs out of its folder (".."). */
  pathEscapes: 11;
  inputInvalid: 12;
  /** A project archive written by a newer version. */
  versionMismatch: 20;
  fileNotFound: 100;
  fileExists: 101;
  io: 110;
  pictureNotExists: 200;
  pictureAuthorizationNotDetermined: 201;
  pictureAuthorizationRestricted: 202;
  pictureAuthorizationDenied: 203;
  pictureChanged: 210;
  pictureScalingFailed: 220;
  pictureAlreadyReserved: 230;
  pictureReservationError: 231;
  httpConnectionFailure: 300;
  httpCancelled: 301;
  httpStatusError: 305;
}>;
/** One of the values of ErrorCode (an HTTP status for `projects`). */
export type ErrorCode = number;

/** A failure answer of the container. */
export declare class AtelierError extends Error {
  /**
   * @param call the call that failed, "object.function" or "projects METHOD path"
   * @param code one of ErrorCode (an HTTP status for `projects`)
   * @param detail the container's own text, when it sends one
   */
  constructor(call: string, code: number, detail?: string);
  call: string;
  code: number;
  detail: string | undefined;
}

/** The failure payload of `project` functions on the raw bridge. */
export interface ProjectFailure {
  message: string;
  /** 0: the user cancelled the panel; 20: written by a newer version; 110: anything else. */
  code: number;
}

// ---------------------------------------------------------------- calls

/** Options every call takes. */
export interface CallOptions {
  /** Aborting rejects the call with an "AbortError" (and cancels the native work where it can). */
  signal?: AbortSignal;
}

/** A call's several answers; when the call also ends with a result, `result` carries it. */
export type Answers<T, R> = AsyncIterableIterator<T> & { result: Promise<R> };

/** How `stream` reads a call's answers. */
export interface StreamOptions<T> {
  /** Which callback carries the items. */
  items: 'extra' | 'success';
  /** For success items: whether this one is the last. */
  isLast?: (value: T) => boolean;
  /** For extra items: the success answer that ends the call (1 unless said). */
  successes?: number;
  signal?: AbortSignal;
  /** Asks the container to stop the work. */
  cancel?: () => void;
}

/** Whether the page runs inside Atelier (the bridge is there). */
export declare function available(): boolean;
/** One answer: resolves with the first success, rejects with the first failure. */
export declare function call<T>(object: string, fn: string, parameters?: unknown, options?: CallOptions): Promise<T>;
/** A call that answers without callbacks (fire and forget). */
export declare function send(object: string, fn: string, parameters?: unknown): void;
/** Several answers as an async iterator. */
export declare function stream<T, R>(object: string, fn: string, parameters: unknown, how: StreamOptions<T>): Answers<T, R>;

// ---------------------------------------------------------------- general

export interface NotificationRequest {
  /** The text (for a badge: the badge's text). */
  message: string;
  /** Seconds a toast or banner stays. */
  duration: number;
  type: 'toast' | 'banner' | 'badge';
}

/** The application, its windows and quitting. */
export declare const general: {
  /** Writes the text to the application's log. */
  log(text: string): void;
  /** Writes the text to the application's log as an error. */
  logError(text: string): void;
  showNotification(request: NotificationRequest): void;
  /** Opens the address in the user's browser. */
  openInSystemBrowser(url: string): void;
  /** Asks the container whether a newer application exists (it shows its own dialog). */
  updateApplication(): void;
  isInDebugMode(): Promise<boolean>;
  isOfflineDataDisabled(): Promise<boolean>;
  /** The page is ready: the native menu and the kept-current values follow. */
  webViewDidInit(): void;
  /**
   * Asks the page before quitting or closing the window: `onAsk` runs on each
   * request; the page quits with `closeApplication` when it agrees.
   * Resolves with the handler's id.
   */
  addCloseRequestHandler(onAsk: () => void): Promise<number>;
  /** Rejects with inputInvalid for an unknown id. */
  removeCloseRequestHandler(id: number): Promise<void>;
  /** Quits at once, without asking the page again. */
  closeApplication(): void;
  /** A modal progress window with the text; with `onCancel`, a Cancel button that closes it and calls `onCancel`. */
  showModal(text: string, onCancel?: () => void): void;
  hideModal(): void;
};

// ---------------------------------------------------------------- picture

/** A folder of the picture library (user folders, photo managers' albums). */
export interface Folder {
  id: string;
  name: string;
  type: 'folder';
  /** "true" for a folder the user added. */
  removable: 'true' | 'false';
  /** Address of the folder's icon, "" when it has none. */
  icon: string;
}

/** A picture of the library. */
export interface Picture {
  id: string;
  /** The file's name. */
  name: string;
  type: 'picture';
  mimeType: string;
  /** Width in pixels. */
  dimensionX: number;
  /** Height in pixels. */
  dimensionY: number;
  /** Milliseconds since 1970, null when unknown. */
  exifDate: number | null;
  /** Bytes. */
  filesize: number;
  /** Milliseconds since 1970, null when unknown. */
  lastModified: number | null;
  /** The sizes are upright already. */
  orientation: 1;
}

/** One slice of a folder's listing. */
export interface ItemsSlice {
  items: Array<Folder | Picture>;
  flags: { isLast: 'true' | 'false'; sliceCount: number; wasAborted: 'true' | 'false' };
}

export interface LoadImageRequest {
  imageID: string;
  /** Keep PNG pictures as PNG (transparency). */
  keepPng: boolean;
  /** Longest side in pixels; none: the picture's own size. */
  size?: number;
}

export interface ScaledImage {
  /** Address of the rendition. */
  url: string;
  checksum: string;
  resizedWidth: number;
  resizedHeight: number;
  /** Bytes. */
  uploadSize: number;
}

export interface RetentionProgress {
  files_retained: number;
  total_files: number;
}

export interface RetainedImageInfo {
  id: string;
  exists: boolean;
}

export interface ImportImageRequest {
  url: string;
  headerFields: { [name: string]: string };
  context: string;
}

export interface RetainImageRequest {
  imageID: string;
  context: string;
}

export interface RetainedImagesRequest {
  imageIDs: string[];
  context: string;
}

/**
 * The picture library. Pictures used by a document are kept ("retained")
 * under a context name so that they stay loadable when their files change.
 * Failures: 12 for an identifier of no source, 200 for a picture that is gone,
 * 201–203 when the photo managers' albums may not be shown, 231 when a
 * picture cannot be kept.
 */
export declare const picture: {
  /** The photo managers' catalogues first, then the user's folders. */
  getRootFolders(options?: CallOptions): Promise<Folder[]>;
  getPictureCount(folderID: string, options?: CallOptions): Promise<number>;
  /** A folder's entries, slice by slice (50 a slice). */
  items(folderID: string, options?: CallOptions): Answers<ItemsSlice, ItemsSlice>;
  /** Resolves with the address of a screen preview. */
  loadImage(request: LoadImageRequest, options?: CallOptions): Promise<string>;
  /** Resolves with the address of a high-quality rendition. */
  loadScaledImage(request: LoadImageRequest, options?: CallOptions): Promise<string>;
  loadScaledImageWithExtendedData(request: LoadImageRequest, options?: CallOptions): Promise<ScaledImage>;
  /** The request's size is ignored. */
  loadUnscaledImage(request: LoadImageRequest, options?: CallOptions): Promise<string>;
  /** Rejects with 200 when the picture is gone. */
  checkImage(imageID: string, options?: CallOptions): Promise<true>;
  /** Downloads a picture into a context. */
  importImage(request: ImportImageRequest, options?: CallOptions): Promise<Picture>;
  retainImage(request: RetainImageRequest, options?: CallOptions): Promise<true>;
  /** Makes a context hold exactly these pictures. */
  setRetainedImages(request: RetainedImagesRequest, options?: CallOptions): Answers<RetentionProgress, true>;
  releaseImage(request: RetainImageRequest, options?: CallOptions): Promise<true>;
  getRetainedImageContexts(options?: CallOptions): Promise<string[]>;
  getRetainedImageInfo(request: RetainedImagesRequest, options?: CallOptions): Promise<RetainedImageInfo[]>;
  /** Lets the user add folders; the notification "TzImageLibraryRootItemsDidChange" follows. */
  presentOpenPanel(): void;
  /** Resolves when no failure came within a second. */
  removeFolder(folderID: string): Promise<void>;
  /** The folder each time its entries change; one folder is watched at a time. */
  watchFolder(folderID: string, options?: CallOptions): Answers<Folder, never>;
};

// ---------------------------------------------------------------- text

export interface RenderTextRequest {
  /** The styled HTML of the text box. */
  html: string;
  /** Box width in millimetres. */
  width: number;
  /** Box height in millimetres. */
  height: number;
  dpi: number;
  /** Centre vertically, ignoring the line height. */
  forceCenter: boolean;
}

export interface RenderPreviewTextRequest {
  html: string;
  /** Millimetres. */
  width: number;
  /** Millimetres. */
  height: number;
  /** Width on screen, in CSS pixels. */
  targetWidth: number;
  forceCenter: boolean;
}

export interface RenderedText {
  /** Address of the PNG. */
  url: string;
  /** The text does not fit the box. */
  isClipped: boolean;
  checksum: string;
  /** Pixels. */
  width: number;
  /** Pixels. */
  height: number;
  sizeInBytes: number;
}

export interface Font {
  /** The family, as CSS names it. */
  name: string;
  displayNames: { c: string };
  bold: boolean;
  italic: boolean;
  /** The font file's address for fonts of the application; "" for the system's. */
  path: string;
}

/** Text boxes rendered natively. Failures: 12 for a box of no size, 110 when nothing was rendered. */
export declare const text: {
  renderHTML(request: RenderTextRequest, options?: CallOptions): Promise<RenderedText>;
  renderPreviewHTML(request: RenderPreviewTextRequest, options?: CallOptions): Promise<RenderedText>;
  /** Sorted by name; a family of the application hides the system's. */
  getFonts(options?: CallOptions): Promise<Font[]>;
};

// ---------------------------------------------------------------- project

export interface ProjectArchiveRequest {
  /** Suggested file name. */
  title: string;
  /** The document. */
  projectJson: string;
  /** Its metadata. */
  metaJson: string;
  /** The pictures written beside it. */
  pictureIds: string[];
}

export interface TalvoArchiveRequest {
  title: string;
  projectId: string;
}

export interface OpenedProject {
  /** The archive's name without extension. */
  title: string;
  projectJson: string;
  metaJson: string;
  /** The pictures, retained under the owner. */
  pictureItems: Picture[];
  /** Archived identifier → identifier now. */
  pictureIdMap: { [archived: string]: string };
  projectType: '' | 'talvo';
}

/**
 * Project archives, through the container's save and open panels. Failures
 * carry a code (0: the user cancelled the panel; 20: written by a newer
 * version; 110: anything else) and the container's message as `detail`.
 */
export declare const project: {
  /** Resolves with the archive's path. */
  writeProjectExport(request: ProjectArchiveRequest, options?: CallOptions): Promise<string>;
  writeTalvoProjectExport(request: TalvoArchiveRequest, options?: CallOptions): Promise<string>;
  /** Asks the user for an archive; `owner` is the context its pictures are retained under. */
  readProjectExport(owner: string, options?: CallOptions): Promise<OpenedProject>;
  /**
   * Reads a project file the desktop handed over (the "TzOpenProjectFile"
   * notification names it), without a panel; any other file fails with 110.
   */
  readProjectExportFile(owner: string, file: string, options?: CallOptions): Promise<OpenedProject>;
};

// ---------------------------------------------------------------- file

export interface UploadProgress {
  bytesUploaded: number;
  totalBytes: number;
}

export interface FileSelection {
  path: string;
  name: string;
  size: number;
  type: string;
  lastModified: number;
}

export interface WriteTextRequest {
  text: string;
  path: string;
  protected: boolean;
}

export interface DownloadRequest {
  url: string;
  path: string;
  protected: boolean;
}

export interface UploadRequest {
  url: string;
  path: string;
  parameters: { [name: string]: string };
}

export interface FilePanelRequest {
  /** Extensions without the dot. */
  types: string[];
  multiple: boolean;
}

/**
 * Downloads, uploads and the application's stored files. Storage failures
 * carry the storage's code (100 not found, 11 a path out of its folder);
 * transfers 12, 100, 110, 300 (no connection), 301 (cancelled), 305 (the
 * server answered with an error status).
 */
export declare const file: {
  listFiles(path: string, options?: CallOptions): Promise<string[]>;
  listDirs(path: string, options?: CallOptions): Promise<string[]>;
  isFile(path: string, options?: CallOptions): Promise<boolean>;
  isDir(path: string, options?: CallOptions): Promise<boolean>;
  remove(path: string, options?: CallOptions): Promise<true>;
  readText(path: string, options?: CallOptions): Promise<string>;
  writeText(request: WriteTextRequest, options?: CallOptions): Promise<true>;
  /** Resolves with the address of a stored file. */
  uri(path: string, options?: CallOptions): Promise<string>;
  /** Resolves with the address of the stored files. */
  getLocalBaseURL(options?: CallOptions): Promise<string>;
  /** `path` is absolute; resolves with the bytes in Base64. */
  readBinary(path: string, options?: CallOptions): Promise<string>;
  /** Rejects with 0 when the user cancels. */
  openFilePanel(request: FilePanelRequest, options?: CallOptions): Promise<FileSelection[]>;
  /** Downloads (and unpacks a ZIP) into the stored files, iterating the fraction done; aborting cancels it. */
  download(request: DownloadRequest, options?: CallOptions): Answers<number, true>;
  /** Uploads a local file (multipart POST; PUT when parameters.checksum is given). */
  upload(request: UploadRequest, options?: CallOptions): Answers<UploadProgress, true>;
};

// ---------------------------------------------------------------- update

export interface FileListAnswer {
  /** Bytes to download; 0: up to date. */
  size: number;
  /** The file map's timestamp. */
  timestamp: number;
}

export interface UpdateProgress {
  /** 0…1 */
  progress: number;
  /** 0 downloads, 1 installs. */
  step: 0 | 1;
}

/** New files for the web application from an update server. */
export declare const update: {
  /** `url` is the server's file map. */
  updateFileList(url: string, options?: CallOptions): Promise<FileListAnswer>;
  /** `url` is where the missing files are asked for. */
  updateMissingFiles(url: string, options?: CallOptions): Answers<UpdateProgress, true>;
};

// ---------------------------------------------------------------- webview, notifications

export interface WebViewRequest {
  url: string;
  /** Matched anywhere in each address the window loads. */
  regex: string;
  width: number;
  height: number;
}

/** A page of the service in a modal window. */
export declare const webview: {
  /**
   * Resolves with the address that matched `regex`; rejects with 301 when the user closed
   * the window first, 300 or 305 when its page failed to load, 12 for an invalid address.
   */
  open(request: WebViewRequest, options?: CallOptions): Promise<string>;
  close(): void;
};

/** What "TzOpenProjectFile" answers with: a project file handed to the application. */
export interface OpenProjectFile {
  name: 'TzOpenProjectFile';
  /** Its absolute path, for `project.readProjectExportFile`. */
  file: string;
}

/** The container's named notifications. */
export declare const notifications: {
  /**
   * Calls `listener` each time the notification is posted, with the name, or
   * for "TzOpenProjectFile" with the file handed over. Registering a name
   * again replaces the earlier listener.
   */
  on(name: string, listener: (answer: string | OpenProjectFile) => void): void;
};

// ---------------------------------------------------------------- projects (load/save module)

/**
 * The user's project files (a folder in the pictures folder). Paths are
 * relative to it. Failures are AtelierErrors whose code is the HTTP status:
 * 404 missing, 422 exists (no overwrite), 405 no permission, 500 otherwise.
 */
export declare const projects: {
  /** The files' names; `folder` ends without "/". */
  list(folder: string): Promise<string[]>;
  read(path: string): Promise<string>;
  exists(path: string): Promise<boolean>;
  save(path: string, body: string, options?: { overwrite?: boolean }): Promise<void>;
  rename(path: string, to: string): Promise<void>;
  remove(path: string): Promise<void>;
};

// ---------------------------------------------------------------- menu, injected values

export interface MenuHandlers {
  /** An entry was chosen. */
  action: (id: string) => void;
  /** Asked before a menu opens. */
  properties: (id: string) => { title?: string; enabled?: boolean };
}

/** Answers the native menu bar's entries that belong to the page. */
export declare function installMenu(handlers: MenuHandlers): void;

/**
 * Values the container sets before the page's first script; the network
 * values and `currentTimeStamp` are kept current.
 */
export interface InjectedValues {
  /** The application's version. */
  shortVersion: string;
  os: 'osx';
  buildNumber: string;
  /** The user's locale, "de_DE". */
  locale: string;
  /** The ajax proxy's address. */
  getProxyURL: string;
  isNetworkReachable: boolean;
  connectionType: 'WIFI' | 'CELL' | 'NONE' | 'UNKNOWN';
  /** The installed web application's version. */
  currentTimeStamp: number;
  canReadWriteProjectExports: true;
  canReadWriteTalvoProjectExports: true;
  /** The web objects that answer. */
  webObjects: string[];
}

export declare function values(): Partial<InjectedValues>;

// ---------------------------------------------------------------- the raw bridge

/**
 * One function of a web object on the raw bridge. Parameters go as JSON.
 * Without callbacks it returns a promise for the first success, rejected
 * with the failure payload; with callbacks, `onSuccess` may be called more
 * than once and `onExtra` carries progress and events. A function that takes
 * nothing ignores what it is given.
 */
export interface WebFunction<P, S, X = never, F = number> {
  (parameters: P): Promise<S>;
  (
    parameters: P,
    onSuccess: ((value: S) => void) | null | undefined,
    onFailure?: ((failure: F) => void) | null,
    onExtra?: ((value: X) => void) | null,
  ): void;
}
/** A function that takes nothing. */
export type WebFunction0<S, X = never, F = number> = WebFunction<void | null, S, X, F>;
/** A function that never answers. */
export type Silent<P> = WebFunction<P, never>;

/** A storage path of the layered storage ("/"-separated). */
export type StoragePath = string;

export interface GeneralObject {
  log: Silent<string>;
  logError: Silent<string>;
  showNotification: Silent<NotificationRequest>;
  openInSystemBrowser: Silent<string>;
  updateApplication: Silent<void | null>;
  removeCookie: Silent<{ url: string; name: string }>;
  isInDebugMode: WebFunction0<boolean>;
  isOfflineDataDisabled: WebFunction0<boolean>;
  webViewDidInit: Silent<void | null>;
  hideSplashscreen: Silent<void | null>;
  closeApplication: Silent<void | null>;
  /** Success: the handler's id; the extra callback runs at every quit request. */
  addCloseRequestHandler: WebFunction0<number, undefined>;
  /** The id in decimal; 12 for an unknown id. */
  removeCloseRequestHandler: WebFunction<string, undefined>;
  enforceOrientation: Silent<number>;
  openAppSettings: Silent<void | null>;
  /** With an extra callback the window has a Cancel button, which closes it and sends "cancel". */
  showModal: WebFunction<string, never, 'cancel'>;
  hideModal: Silent<void | null>;
  getAnalyticsEnabled: WebFunction0<false>;
  setAnalyticsEnabled: Silent<boolean>;
  isFirebaseAvailable: WebFunction0<false>;
  openUserConsent: WebFunction0<undefined>;
}

export interface PictureObject {
  getRootFolders: WebFunction0<Folder[]>;
  getPictureCount: WebFunction<string, number>;
  /** Success once per slice, until flags.isLast is "true". */
  getItems: WebFunction<string, ItemsSlice>;
  loadImage: WebFunction<LoadImageRequest, string>;
  loadScaledImage: WebFunction<LoadImageRequest, string>;
  loadScaledImageWithExtendedData: WebFunction<LoadImageRequest, ScaledImage>;
  loadUnscaledImage: WebFunction<LoadImageRequest, string>;
  checkImage: WebFunction<string, true>;
  importImage: WebFunction<ImportImageRequest, Picture>;
  retainImage: WebFunction<RetainImageRequest, true>;
  setRetainedImages: WebFunction<RetainedImagesRequest, true, RetentionProgress>;
  releaseImage: WebFunction<RetainImageRequest, true>;
  getRetainedImageContexts: WebFunction0<string[]>;
  getRetainedImageInfo: WebFunction<RetainedImagesRequest, RetainedImageInfo[]>;
  presentOpenPanel: Silent<void | null>;
  /** Answers only a failure. */
  removeFolder: WebFunction<string, never>;
  /** The folder at every change, as an extra answer. */
  watchFolder: WebFunction<string, never, Folder>;
}

export interface ProjectObject {
  writeProjectExport: WebFunction<ProjectArchiveRequest, string, never, ProjectFailure>;
  writeTalvoProjectExport: WebFunction<TalvoArchiveRequest, string, never, ProjectFailure>;
  /** The owner, or a file handed over with its owner. */
  readProjectExport: WebFunction<string | { owner: string; file: string }, OpenedProject, never, ProjectFailure>;
}

export interface FileObject {
  uri: WebFunction<StoragePath, string>;
  listFiles: WebFunction<StoragePath, string[]>;
  listDirs: WebFunction<StoragePath, string[]>;
  isFile: WebFunction<StoragePath, boolean>;
  isDir: WebFunction<StoragePath, boolean>;
  remove: WebFunction<StoragePath, true>;
  readText: WebFunction<StoragePath, string>;
  writeText: WebFunction<WriteTextRequest, true>;
  /** Success twice: when the download starts and when it is stored; the extra callback carries the fraction done. */
  downloadFile: WebFunction<DownloadRequest, true, number>;
  uploadFile: WebFunction<UploadRequest, true, UploadProgress>;
  cancelTransfer: WebFunction<{ url: string }, true>;
  getLocalBaseURL: WebFunction0<string>;
  readBinary: WebFunction<string, string>;
  openFilePanel: WebFunction<FilePanelRequest, FileSelection[]>;
}

export interface TextObject {
  renderHTML: WebFunction<RenderTextRequest, RenderedText>;
  renderPreviewHTML: WebFunction<RenderPreviewTextRequest, RenderedText>;
  getFonts: WebFunction0<Font[]>;
}

export interface WebviewObject {
  open: WebFunction<WebViewRequest, string>;
  close: Silent<void | null>;
}

export interface NotificationsObject {
  /** Success with the name (or the payload of "TzOpenProjectFile") each time it is posted. */
  registerCallback: WebFunction<string, string | OpenProjectFile>;
  postNotification: Silent<string>;
}

export interface UpdateObject {
  updateFileList: WebFunction<string, FileListAnswer>;
  updateMissingFiles: WebFunction<string, true, UpdateProgress>;
  cancelCurrentRequest: Silent<void | null>;
}

/** Desktop windows have no orientation: `lock` and `type` fail with 1. */
export interface OrientationObject {
  lock: WebFunction<string, never>;
  unlock: Silent<void | null>;
  type: WebFunction0<never>;
}

/** The web objects of `_osx`. */
export interface WebObjects {
  general: GeneralObject;
  picture: PictureObject;
  project: ProjectObject;
  file: FileObject;
  text: TextObject;
  webview: WebviewObject;
  notifications: NotificationsObject;
  update: UpdateObject;
  orientation: OrientationObject;
}

/** `__bridge`: the injected values and the bridge's own helper. */
export interface BridgeGlobal extends InjectedValues {
  /** Any web object by name, for objects outside the standard set. */
  webObject(name: string): { [fn: string]: WebFunction<unknown, unknown, unknown, unknown> };
}

/** What the page answers the native menu bar with (`installMenu` sets it). */
export interface PageMenu {
  action(id: string): void;
  /** JSON of `{title?: string, enabled?: boolean}`. */
  itemProperties(id: string): string;
}

declare global {
  var _osx: WebObjects;
  var __bridge: BridgeGlobal;
  /** The ajax proxy's address, as `__bridge.getProxyURL`. */
  var __tzr_proxy_url: string;
  var ovl: { osx?: { menu?: PageMenu } } | undefined;
}
