// The native services of the Atelier container, as promises and async
// iterators. One module, no dependencies: copy it into any web application
// that runs inside Atelier.
//
//   import * as atelier from './lib/atelier.js';
//   const folders = await atelier.picture.getRootFolders();
//   for await (const slice of atelier.picture.items(folders[0].id, { signal })) …
//   const upload = atelier.file.upload({ url, path, parameters: {} });
//   for await (const step of upload) bar.value = step.bytesUploaded / step.totalBytes;
//   await upload.result;
//
// A call with one answer is a promise. A call with several answers (slices,
// progress, events) is an async iterator; when the call also ends with a
// result, the iterator carries it as `result`. Every call takes an optional
// AbortSignal: aborting stops the answers (and cancels the native work where
// the container can), and a pending promise rejects with an "AbortError".
// Failures reject with an AtelierError whose `code` is one of ErrorCode.

/**
 * The container's error codes, as failure answers carry them.
 * @readonly
 * @enum {number}
 */
export const ErrorCode = Object.freeze({
  /** A panel was cancelled by the user (project archives, file panel). */
  cancelled: 0,
  noError: 0,
  defaultError: 1,
  unknown: 5,
  inputMissing: 10,
  /** A storage path that climbs out of its folder (".."). */
  pathEscapes: 11,
  inputInvalid: 12,
  /** A project archive written by a newer version. */
  versionMismatch: 20,
  fileNotFound: 100,
  fileExists: 101,
  io: 110,
  pictureNotExists: 200,
  pictureAuthorizationNotDetermined: 201,
  pictureAuthorizationRestricted: 202,
  pictureAuthorizationDenied: 203,
  pictureChanged: 210,
  pictureScalingFailed: 220,
  pictureAlreadyReserved: 230,
  pictureReservationError: 231,
  httpConnectionFailure: 300,
  httpCancelled: 301,
  httpStatusError: 305,
});

/** A failure answer of the container. */
export class AtelierError extends Error {
  /**
   * @param {string} call the call that failed, "object.function" or "projects METHOD path"
   * @param {number} code one of ErrorCode (an HTTP status for `projects`)
   * @param {string} [detail] the container's own text, when it sends one
   */
  constructor(call, code, detail) {
    super(call + ' failed with ' + code + (detail ? ': ' + detail : ''));
    this.name = 'AtelierError';
    /** @type {string} */
    this.call = call;
    /** @type {number} */
    this.code = code;
    /** @type {string|undefined} */
    this.detail = detail;
  }
}

/**
 * Options every call takes.
 * @typedef {object} CallOptions
 * @property {AbortSignal} [signal] aborting rejects the call with an "AbortError"
 */

// The globals the container injects, read untyped here: atelier.d.ts declares them.
const scope = /** @type {any} */ (globalThis);

/** @returns {boolean} whether the page runs inside Atelier (the bridge is there) */
export function available() {
  return typeof scope._osx === 'object' && scope._osx !== null && !!scope.__bridge;
}

/** @param {AbortSignal|undefined} signal @returns {Error} */
function aborted(signal) {
  return signal && signal.reason instanceof Error ? signal.reason : new DOMException('Aborted', 'AbortError');
}

/** @param {string} call @param {*} payload @returns {AtelierError} */
function toError(call, payload) {
  if (payload instanceof AtelierError) return payload;
  // Project archives fail with { message, code }; everything else with a bare code.
  if (payload && typeof payload === 'object' && typeof payload.code === 'number') {
    return new AtelierError(call, payload.code, payload.message);
  }
  return new AtelierError(call, typeof payload === 'number' ? payload : ErrorCode.unknown);
}

/**
 * @param {string} object
 * @param {string} fn
 * @param {*} parameters
 * @param {(value: any) => void} [onSuccess]
 * @param {(failure: any) => void} [onFailure]
 * @param {(value: any) => void} [onExtra]
 */
function post(object, fn, parameters, onSuccess, onFailure, onExtra) {
  if (!available()) throw new AtelierError(object + '.' + fn, ErrorCode.unknown, 'no native bridge');
  scope._osx[object][fn](parameters, onSuccess, onFailure, onExtra);
}

/**
 * One answer: resolves with the first success, rejects with the first failure.
 * @template T
 * @param {string} object web object
 * @param {string} fn function
 * @param {*} [parameters] sent as JSON
 * @param {CallOptions} [options]
 * @returns {Promise<T>}
 */
export function call(object, fn, parameters, options = {}) {
  const { signal } = options;
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) { reject(aborted(signal)); return; }
    let settled = false;
    /** @param {(value: any) => void} action @param {*} value */
    const settle = (action, value) => {
      if (settled) return;
      settled = true;
      if (signal) signal.removeEventListener('abort', onAbort);
      action(value);
    };
    const onAbort = () => settle(reject, aborted(signal));
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    try {
      post(object, fn, parameters, (value) => settle(resolve, value),
        (code) => settle(reject, toError(object + '.' + fn, code)));
    } catch (error) {
      settle(reject, error);
    }
  });
}

/**
 * A call that answers without callbacks (fire and forget).
 * @param {string} object
 * @param {string} fn
 * @param {*} [parameters]
 */
export function send(object, fn, parameters) {
  post(object, fn, parameters);
}

/**
 * An async iterator over a call's several answers.
 * @template T, R
 * @typedef {AsyncIterableIterator<T> & {result: Promise<R>}} Answers
 */

/**
 * Several answers as an async iterator.
 * @template T, R
 * @param {string} object
 * @param {string} fn
 * @param {*} parameters
 * @param {object} how
 * @param {'extra'|'success'} how.items which callback carries the items
 * @param {(value: *) => boolean} [how.isLast] for success items: whether this one is the last
 * @param {number} [how.successes] for extra items: the success answer that ends the call (1 unless said)
 * @param {AbortSignal} [how.signal]
 * @param {() => void} [how.cancel] asks the container to stop the work
 * @returns {Answers<T, R>}
 */
export function stream(object, fn, parameters, how) {
  const name = object + '.' + fn;
  /** @type {T[]} */
  const queue = [];
  /** @type {Array<{resolve: (step: IteratorResult<T>) => void, reject: (error: Error) => void}>} */
  const waiting = [];
  let done = false;
  /** @type {Error|null} */
  let failure = null;
  let successes = 0;
  /** @type {(value: R) => void} */
  let resolveResult;
  /** @type {(error: Error) => void} */
  let rejectResult;
  const result = new Promise((resolve, reject) => { resolveResult = resolve; rejectResult = reject; });
  result.catch(() => {});  // the iterator reports the failure too

  function wake() {
    while (waiting.length) {
      const next = /** @type {typeof waiting[number]} */ (waiting.shift());
      if (queue.length) next.resolve({ value: /** @type {T} */ (queue.shift()), done: false });
      else if (failure) next.reject(failure);
      else if (done) next.resolve({ value: undefined, done: true });
      else { waiting.unshift(next); break; }
    }
  }
  /** @param {Error|null} error @param {*} [value] */
  function finish(error, value) {
    if (done) return;
    done = true;
    if (how.signal) how.signal.removeEventListener('abort', onAbort);
    if (error) { failure = error; rejectResult(error); } else resolveResult(value);
    wake();
  }
  /** @param {T} value */
  function push(value) {
    if (done) return;
    queue.push(value);
    wake();
  }
  const onAbort = () => {
    if (done) return;
    if (how.cancel) { try { how.cancel(); } catch (error) { /* the abort stands */ } }
    queue.length = 0;
    finish(aborted(how.signal));
  };

  if (how.signal && how.signal.aborted) finish(aborted(how.signal));
  else {
    if (how.signal) how.signal.addEventListener('abort', onAbort, { once: true });
    try {
      post(object, fn, parameters,
        (value) => {
          if (how.items === 'success') {
            push(value);
            if (how.isLast && how.isLast(value)) finish(null, value);
          } else if (++successes >= (how.successes || 1)) {
            finish(null, value);
          }
        },
        (code) => finish(toError(name, code)),
        how.items === 'extra' ? push : undefined);
    } catch (error) {
      finish(/** @type {Error} */ (error));
    }
  }

  return {
    result,
    next() {
      return new Promise((resolve, reject) => { waiting.push({ resolve, reject }); wake(); });
    },
    return() {
      queue.length = 0;
      if (!done) { if (how.cancel) how.cancel(); finish(null, undefined); }
      return Promise.resolve({ value: undefined, done: true });
    },
    [Symbol.asyncIterator]() { return this; },
  };
}

// ---------------------------------------------------------------- general

/**
 * @typedef {object} NotificationRequest
 * @property {string} message the text (for a badge: the badge's text)
 * @property {number} duration seconds a toast or banner stays
 * @property {'toast'|'banner'|'badge'} type
 */

/** The application, its windows and quitting. */
export const general = {
  /** @param {string} text written to the application's log */
  log: (text) => send('general', 'log', text),
  /** @param {string} text written to the application's log as an error */
  logError: (text) => send('general', 'logError', text),
  /** @param {NotificationRequest} request */
  showNotification: (request) => send('general', 'showNotification', request),
  /** @param {string} url opened in the user's browser */
  openInSystemBrowser: (url) => send('general', 'openInSystemBrowser', url),
  /** Asks the container whether a newer application exists (it shows its own dialog). */
  updateApplication: () => send('general', 'updateApplication'),
  /** @returns {Promise<boolean>} */
  isInDebugMode: () => call('general', 'isInDebugMode'),
  /** @returns {Promise<boolean>} */
  isOfflineDataDisabled: () => call('general', 'isOfflineDataDisabled'),
  /** The page is ready: the native menu and the kept-current values follow. */
  webViewDidInit: () => send('general', 'webViewDidInit'),
  /**
   * Asks the page before quitting or closing the window: `onAsk` runs on
   * each request; the page quits with `closeApplication` when it agrees.
   * @param {() => void} onAsk
   * @returns {Promise<number>} the handler's id
   */
  addCloseRequestHandler(onAsk) {
    return new Promise((resolve, reject) => {
      post('general', 'addCloseRequestHandler', undefined, resolve,
        (code) => reject(toError('general.addCloseRequestHandler', code)), () => onAsk());
    });
  },
  /**
   * @param {number} id from addCloseRequestHandler
   * @returns {Promise<void>} rejects with inputInvalid for an unknown id
   */
  removeCloseRequestHandler: (id) => call('general', 'removeCloseRequestHandler', String(id)),
  /** Quits at once, without asking the page again. */
  closeApplication: () => send('general', 'closeApplication'),
  /**
   * @param {string} text shown in a modal progress window
   * @param {() => void} [onCancel] given: the window has a Cancel button, which closes it and calls this
   */
  showModal: (text, onCancel) => {
    if (onCancel) post('general', 'showModal', text, undefined, undefined, () => onCancel());
    else send('general', 'showModal', text);
  },
  hideModal: () => send('general', 'hideModal'),
};

// ---------------------------------------------------------------- picture

/**
 * A folder of the picture library (user folders, photo managers' albums).
 * @typedef {object} Folder
 * @property {string} id
 * @property {string} name
 * @property {'folder'} type
 * @property {'true'|'false'} removable "true" for a folder the user added
 * @property {string} icon address of the folder's icon, "" when it has none
 */

/**
 * A picture of the library.
 * @typedef {object} Picture
 * @property {string} id
 * @property {string} name the file's name
 * @property {'picture'} type
 * @property {string} mimeType
 * @property {number} dimensionX width in pixels
 * @property {number} dimensionY height in pixels
 * @property {number|null} exifDate milliseconds since 1970, null when unknown
 * @property {number} filesize bytes
 * @property {number|null} lastModified milliseconds since 1970, null when unknown
 * @property {1} orientation the sizes are upright already
 */

/**
 * One slice of a folder's listing.
 * @typedef {object} ItemsSlice
 * @property {Array<Folder|Picture>} items
 * @property {{isLast: 'true'|'false', sliceCount: number, wasAborted: 'true'|'false'}} flags
 */

/**
 * @typedef {object} LoadImageRequest
 * @property {string} imageID
 * @property {boolean} keepPng keep PNG pictures as PNG (transparency)
 * @property {number} [size] longest side in pixels; none: the picture's own size
 */

/**
 * @typedef {object} ScaledImage
 * @property {string} url address of the rendition
 * @property {string} checksum
 * @property {number} resizedWidth
 * @property {number} resizedHeight
 * @property {number} uploadSize bytes
 */

/** @typedef {{files_retained: number, total_files: number}} RetentionProgress */
/** @typedef {{id: string, exists: boolean}} RetainedImageInfo */

/**
 * The picture library. Pictures used by a document are kept ("retained")
 * under a context name so that they stay loadable when their files change.
 * Failures: 12 for an identifier of no source, 200 for a picture that is gone,
 * 201–203 when the photo managers' albums may not be shown, 231 when a
 * picture cannot be kept.
 */
export const picture = {
  /** @returns {Promise<Folder[]>} the photo managers' catalogues first, then the user's folders @param {CallOptions} [options] */
  getRootFolders: (options) => call('picture', 'getRootFolders', undefined, options),
  /** @param {string} folderID @returns {Promise<number>} @param {CallOptions} [options] */
  getPictureCount: (folderID, options) => call('picture', 'getPictureCount', folderID, options),
  /**
   * A folder's entries, slice by slice (50 a slice).
   * @param {string} folderID
   * @param {CallOptions} [options]
   * @returns {Answers<ItemsSlice, ItemsSlice>}
   */
  items: (folderID, options = {}) => stream('picture', 'getItems', folderID,
    { items: 'success', isLast: (slice) => slice.flags.isLast === 'true', signal: options.signal }),
  /** @param {LoadImageRequest} request @returns {Promise<string>} address of a screen preview @param {CallOptions} [options] */
  loadImage: (request, options) => call('picture', 'loadImage', request, options),
  /** @param {LoadImageRequest} request @returns {Promise<string>} address of a high-quality rendition @param {CallOptions} [options] */
  loadScaledImage: (request, options) => call('picture', 'loadScaledImage', request, options),
  /** @param {LoadImageRequest} request @returns {Promise<ScaledImage>} @param {CallOptions} [options] */
  loadScaledImageWithExtendedData: (request, options) =>
    call('picture', 'loadScaledImageWithExtendedData', request, options),
  /** @param {LoadImageRequest} request its size is ignored @returns {Promise<string>} @param {CallOptions} [options] */
  loadUnscaledImage: (request, options) => call('picture', 'loadUnscaledImage', request, options),
  /** @param {string} imageID @returns {Promise<true>} rejects with 200 when the picture is gone @param {CallOptions} [options] */
  checkImage: (imageID, options) => call('picture', 'checkImage', imageID, options),
  /**
   * Downloads a picture into a context.
   * @param {{url: string, headerFields: Object<string, string>, context: string}} request
   * @returns {Promise<Picture>}
   * @param {CallOptions} [options]
   */
  importImage: (request, options) => call('picture', 'importImage', request, options),
  /** @param {{imageID: string, context: string}} request @returns {Promise<true>} @param {CallOptions} [options] */
  retainImage: (request, options) => call('picture', 'retainImage', request, options),
  /**
   * Makes a context hold exactly these pictures.
   * @param {{imageIDs: string[], context: string}} request
   * @param {CallOptions} [options]
   * @returns {Answers<RetentionProgress, true>}
   */
  setRetainedImages: (request, options = {}) => stream('picture', 'setRetainedImages', request,
    { items: 'extra', signal: options.signal }),
  /** @param {{imageID: string, context: string}} request @returns {Promise<true>} @param {CallOptions} [options] */
  releaseImage: (request, options) => call('picture', 'releaseImage', request, options),
  /** @returns {Promise<string[]>} @param {CallOptions} [options] */
  getRetainedImageContexts: (options) => call('picture', 'getRetainedImageContexts', undefined, options),
  /** @param {{imageIDs: string[], context: string}} request @returns {Promise<RetainedImageInfo[]>} @param {CallOptions} [options] */
  getRetainedImageInfo: (request, options) => call('picture', 'getRetainedImageInfo', request, options),
  /** Lets the user add folders; the notification "TzImageLibraryRootItemsDidChange" follows. */
  presentOpenPanel: () => send('picture', 'presentOpenPanel'),
  /** @param {string} folderID a removable folder @returns {Promise<void>} resolves when no failure came within a second */
  removeFolder(folderID) {
    return new Promise((resolve, reject) => {
      // Success sends nothing: a failure, if any, arrives at once.
      const timer = setTimeout(resolve, 1000);
      post('picture', 'removeFolder', folderID, undefined,
        (code) => { clearTimeout(timer); reject(toError('picture.removeFolder', code)); });
    });
  },
  /**
   * The folder each time its entries change; one folder is watched at a time.
   * @param {string} folderID
   * @param {CallOptions} [options]
   * @returns {Answers<Folder, never>}
   */
  watchFolder: (folderID, options = {}) => stream('picture', 'watchFolder', folderID,
    { items: 'extra', successes: Infinity, signal: options.signal }),
};

// ---------------------------------------------------------------- text

/**
 * @typedef {object} RenderTextRequest
 * @property {string} html the styled HTML of the text box
 * @property {number} width box width in millimetres
 * @property {number} height box height in millimetres
 * @property {number} dpi
 * @property {boolean} forceCenter centre vertically, ignoring the line height
 */

/**
 * @typedef {object} RenderPreviewTextRequest
 * @property {string} html
 * @property {number} width millimetres
 * @property {number} height millimetres
 * @property {number} targetWidth width on screen, in CSS pixels
 * @property {boolean} forceCenter
 */

/**
 * @typedef {object} RenderedText
 * @property {string} url address of the PNG
 * @property {boolean} isClipped the text does not fit the box
 * @property {string} checksum
 * @property {number} width pixels
 * @property {number} height pixels
 * @property {number} sizeInBytes
 */

/**
 * @typedef {object} Font
 * @property {string} name the family, as CSS names it
 * @property {{c: string}} displayNames
 * @property {boolean} bold
 * @property {boolean} italic
 * @property {string} path the font file's address for fonts of the application; "" for the system's
 */

/** Text boxes rendered natively. Failures: 12 for a box of no size, 110 when nothing was rendered. */
export const text = {
  /** @param {RenderTextRequest} request @returns {Promise<RenderedText>} @param {CallOptions} [options] */
  renderHTML: (request, options) => call('text', 'renderHTML', request, options),
  /** @param {RenderPreviewTextRequest} request @returns {Promise<RenderedText>} @param {CallOptions} [options] */
  renderPreviewHTML: (request, options) => call('text', 'renderPreviewHTML', request, options),
  /** @returns {Promise<Font[]>} sorted by name; a family of the application hides the system's @param {CallOptions} [options] */
  getFonts: (options) => call('text', 'getFonts', undefined, options),
};

// ---------------------------------------------------------------- project

/**
 * @typedef {object} ProjectArchiveRequest
 * @property {string} title suggested file name
 * @property {string} projectJson the document
 * @property {string} metaJson its metadata
 * @property {string[]} pictureIds the pictures written beside it
 */

/**
 * @typedef {object} OpenedProject
 * @property {string} title the archive's name without extension
 * @property {string} projectJson
 * @property {string} metaJson
 * @property {Picture[]} pictureItems the pictures, retained under the owner
 * @property {Object<string, string>} pictureIdMap archived identifier → identifier now
 * @property {''|'talvo'} projectType
 */

/**
 * Project archives, through the container's save and open panels. Failures
 * carry a code (0: the user cancelled the panel; 20: written by a newer
 * version; 110: anything else) and the container's message as `detail`.
 */
export const project = {
  /** @param {ProjectArchiveRequest} request @returns {Promise<string>} the archive's path @param {CallOptions} [options] */
  writeProjectExport: (request, options) => call('project', 'writeProjectExport', request, options),
  /** @param {{title: string, projectId: string}} request @returns {Promise<string>} @param {CallOptions} [options] */
  writeTalvoProjectExport: (request, options) => call('project', 'writeTalvoProjectExport', request, options),
  /** @param {string} owner context of the pictures taken in @returns {Promise<OpenedProject>} @param {CallOptions} [options] */
  readProjectExport: (owner, options) => call('project', 'readProjectExport', owner, options),
  /**
   * Reads a project file the desktop handed over (the "TzOpenProjectFile"
   * notification names it), without a panel.
   * @param {string} owner context of the pictures taken
   * @param {string} file the path the notification gave
   * @returns {Promise<OpenedProject>}
   * @param {CallOptions} [options]
   */
  readProjectExportFile: (owner, file, options) => call('project', 'readProjectExport', { owner, file }, options),
};

// ---------------------------------------------------------------- file

/** @typedef {{bytesUploaded: number, totalBytes: number}} UploadProgress */
/** @typedef {{path: string, name: string, size: number, type: string, lastModified: number}} FileSelection */

/**
 * Downloads, uploads and the application's stored files. Storage failures
 * carry the storage's code (100 not found, 11 a path out of its folder);
 * transfers 12, 100, 110, 300 (no connection), 301 (cancelled), 305 (the
 * server answered with an error status).
 */
export const file = {
  /** @param {string} path @returns {Promise<string[]>} @param {CallOptions} [options] */
  listFiles: (path, options) => call('file', 'listFiles', path, options),
  /** @param {string} path @returns {Promise<string[]>} @param {CallOptions} [options] */
  listDirs: (path, options) => call('file', 'listDirs', path, options),
  /** @param {string} path @returns {Promise<boolean>} @param {CallOptions} [options] */
  isFile: (path, options) => call('file', 'isFile', path, options),
  /** @param {string} path @returns {Promise<boolean>} @param {CallOptions} [options] */
  isDir: (path, options) => call('file', 'isDir', path, options),
  /** @param {string} path @returns {Promise<true>} @param {CallOptions} [options] */
  remove: (path, options) => call('file', 'remove', path, options),
  /** @param {string} path @returns {Promise<string>} @param {CallOptions} [options] */
  readText: (path, options) => call('file', 'readText', path, options),
  /** @param {{text: string, path: string, protected: boolean}} request @returns {Promise<true>} @param {CallOptions} [options] */
  writeText: (request, options) => call('file', 'writeText', request, options),
  /** @param {string} path @returns {Promise<string>} the address of a stored file @param {CallOptions} [options] */
  uri: (path, options) => call('file', 'uri', path, options),
  /** @returns {Promise<string>} the address of the stored files @param {CallOptions} [options] */
  getLocalBaseURL: (options) => call('file', 'getLocalBaseURL', undefined, options),
  /** @param {string} path an absolute path @returns {Promise<string>} the bytes in Base64 @param {CallOptions} [options] */
  readBinary: (path, options) => call('file', 'readBinary', path, options),
  /**
   * @param {{types: string[], multiple: boolean}} request
   * @returns {Promise<FileSelection[]>} rejects with 0 when the user cancels
   * @param {CallOptions} [options]
   */
  openFilePanel: (request, options) => call('file', 'openFilePanel', request, options),
  /**
   * Downloads (and unpacks a ZIP) into the stored files; aborting cancels it.
   * @param {{url: string, path: string, protected: boolean}} request
   * @param {CallOptions} [options]
   * @returns {Answers<number, true>} the fraction done
   */
  download: (request, options = {}) => stream('file', 'downloadFile', request, {
    items: 'extra', successes: 2, signal: options.signal,
    cancel: () => send('file', 'cancelTransfer', { url: request.url }),
  }),
  /**
   * Uploads a local file (multipart POST; PUT when parameters.checksum is given).
   * @param {{url: string, path: string, parameters: Object<string, string>}} request
   * @param {CallOptions} [options]
   * @returns {Answers<UploadProgress, true>}
   */
  upload: (request, options = {}) => stream('file', 'uploadFile', request, {
    items: 'extra', signal: options.signal,
    cancel: () => send('file', 'cancelTransfer', { url: request.url }),
  }),
};

// ---------------------------------------------------------------- update

/** @typedef {{size: number, timestamp: number}} FileListAnswer */
/** @typedef {{progress: number, step: 0|1}} UpdateProgress step 0 downloads, step 1 installs */

/** New files for the web application from an update server. */
export const update = {
  /** @param {string} url the server's file map @returns {Promise<FileListAnswer>} size 0: up to date @param {CallOptions} [options] */
  updateFileList: (url, options) => call('update', 'updateFileList', url, options),
  /**
   * @param {string} url where the missing files are asked for
   * @param {CallOptions} [options]
   * @returns {Answers<UpdateProgress, true>}
   */
  updateMissingFiles: (url, options = {}) => stream('update', 'updateMissingFiles', url, {
    items: 'extra', signal: options.signal, cancel: () => send('update', 'cancelCurrentRequest'),
  }),
};

// ---------------------------------------------------------------- webview, notifications

/** A page of the service in a modal window. */
export const webview = {
  /**
   * Resolves with the address that matched `regex`; rejects with 301 when the user closed
   * the window first, 300 or 305 when its page failed to load, 12 for an invalid address.
   * @param {{url: string, regex: string, width: number, height: number}} request
   * @returns {Promise<string>}
   * @param {CallOptions} [options]
   */
  open: (request, options) => call('webview', 'open', request, options),
  close: () => send('webview', 'close'),
};

/**
 * What "TzOpenProjectFile" answers with: a project file handed to the
 * application, to be read with `project.readProjectExportFile`.
 * @typedef {object} OpenProjectFile
 * @property {'TzOpenProjectFile'} name
 * @property {string} file its absolute path
 */

/** The container's named notifications. */
export const notifications = {
  /**
   * Calls `listener` each time the notification is posted (for example
   * "TzImageLibraryRootItemsDidChange", "networkReachabilityDidChange"),
   * with the name, or for "TzOpenProjectFile" with the file handed over.
   * Registering a name again replaces the earlier listener.
   * @param {string} name
   * @param {(answer: string | OpenProjectFile) => void} listener
   */
  on(name, listener) {
    post('notifications', 'registerCallback', name, listener, () => {});
  },
};

// ---------------------------------------------------------------- projects (load/save module)

const projectsHost = 'https://container.projects/';

/** @param {string} method @param {string} path @param {string} [body] @returns {Promise<string>} */
async function projectsRequest(method, path, body) {
  const response = await fetch(projectsHost + path, { method, body });
  const answer = await response.text();
  if (!response.ok) throw new AtelierError('projects ' + method + ' ' + path, response.status, answer);
  return answer;
}

/**
 * The user's project files (a folder in the pictures folder). Paths are
 * relative to it. Failures are AtelierErrors whose code is the HTTP status:
 * 404 missing, 422 exists (no overwrite), 405 no permission, 500 otherwise.
 */
export const projects = {
  /** @param {string} folder ending without "/" @returns {Promise<string[]>} the files' names */
  async list(folder) {
    try {
      return JSON.parse(await projectsRequest('GET', folder + '/')).files;
    } catch (error) {
      if (error instanceof AtelierError && error.code === 404) return [];
      throw error;
    }
  },
  /** @param {string} path @returns {Promise<string>} */
  read: (path) => projectsRequest('GET', path),
  /** @param {string} path @returns {Promise<boolean>} */
  exists: (path) => fetch(projectsHost + path, { method: 'HEAD' }).then((response) => response.ok),
  /**
   * @param {string} path
   * @param {string} body
   * @param {{overwrite?: boolean}} [options]
   * @returns {Promise<void>}
   */
  async save(path, body, options = {}) {
    await projectsRequest('POST', path + (options.overwrite ? '?overwrite=true' : ''), body);
  },
  /** @param {string} path @param {string} to @returns {Promise<void>} */
  async rename(path, to) {
    await projectsRequest('POST', path + '?rename=' + encodeURIComponent(to));
  },
  /** @param {string} path @returns {Promise<void>} */
  async remove(path) {
    await projectsRequest('DELETE', path);
  },
};

// ---------------------------------------------------------------- menu

/**
 * @typedef {object} MenuHandlers
 * @property {(id: string) => void} action an entry was chosen
 * @property {(id: string) => {title?: string, enabled?: boolean}} properties asked before a menu opens
 */

/**
 * Answers the native menu bar's entries that belong to the page.
 * @param {MenuHandlers} handlers
 */
export function installMenu(handlers) {
  /** @type {{osx?: {menu?: object}}} */
  const ovl = (scope.ovl = scope.ovl || {});
  ovl.osx = ovl.osx || {};
  ovl.osx.menu = {
    /** @param {string} id */
    action: (id) => handlers.action(id),
    /** @param {string} id */
    itemProperties: (id) => JSON.stringify(handlers.properties(id) || {}),
  };
}

/**
 * Values the container sets before the page's first script; the network
 * values and `currentTimeStamp` are kept current.
 * @typedef {object} InjectedValues
 * @property {string} shortVersion the application's version
 * @property {'osx'} os
 * @property {string} buildNumber
 * @property {string} locale the user's locale, "de_DE"
 * @property {string} getProxyURL the ajax proxy's address
 * @property {boolean} isNetworkReachable
 * @property {'WIFI'|'CELL'|'NONE'|'UNKNOWN'} connectionType
 * @property {number} currentTimeStamp the installed web application's version
 * @property {true} canReadWriteProjectExports
 * @property {true} canReadWriteTalvoProjectExports
 * @property {string[]} webObjects the web objects that answer
 */

/** @returns {Partial<InjectedValues>} */
export function values() {
  return scope.__bridge || {};
}
