// The declarations in atelier.d.ts against the client module they describe:
// the compiler checks atelier.js (with its JSDoc) and that every export and
// every type of the one is assignable to the other's, both ways.
import * as implementation from 'atelier-implementation';
import type * as I from 'atelier-implementation';
import * as declared from '../../resources/sync/webapp/lib/atelier.js';
import type * as D from '../../resources/sync/webapp/lib/atelier.js';

// `any` on either side would pass anything: it counts as a mismatch.
type IsAny<T> = 0 extends 1 & T ? true : false;
type Same<A, B> = IsAny<A> extends true ? false : IsAny<B> extends true ? false
  : [A] extends [B] ? ([B] extends [A] ? true : false) : false;
function same<A, B>(verdict: Same<A, B>): void {
  void verdict;
}

// Each export on its own, so a mismatch names the object.
same<typeof implementation.ErrorCode, typeof declared.ErrorCode>(true);
same<typeof implementation.AtelierError, typeof declared.AtelierError>(true);
same<typeof implementation.available, typeof declared.available>(true);
same<typeof implementation.call, typeof declared.call>(true);
same<typeof implementation.send, typeof declared.send>(true);
same<typeof implementation.stream, typeof declared.stream>(true);
same<typeof implementation.general, typeof declared.general>(true);
same<typeof implementation.picture, typeof declared.picture>(true);
same<typeof implementation.text, typeof declared.text>(true);
same<typeof implementation.project, typeof declared.project>(true);
same<typeof implementation.file, typeof declared.file>(true);
same<typeof implementation.update, typeof declared.update>(true);
same<typeof implementation.webview, typeof declared.webview>(true);
same<typeof implementation.notifications, typeof declared.notifications>(true);
same<typeof implementation.projects, typeof declared.projects>(true);
same<typeof implementation.installMenu, typeof declared.installMenu>(true);
same<typeof implementation.values, typeof declared.values>(true);
// Nothing exported on one side only.
same<keyof typeof implementation, keyof typeof declared>(true);

// The named types of the JSDoc.
same<I.CallOptions, D.CallOptions>(true);
same<I.Answers<number, string>, D.Answers<number, string>>(true);
same<I.NotificationRequest, D.NotificationRequest>(true);
same<I.Folder, D.Folder>(true);
same<I.Picture, D.Picture>(true);
same<I.ItemsSlice, D.ItemsSlice>(true);
same<I.LoadImageRequest, D.LoadImageRequest>(true);
same<I.ScaledImage, D.ScaledImage>(true);
same<I.RetentionProgress, D.RetentionProgress>(true);
same<I.RetainedImageInfo, D.RetainedImageInfo>(true);
same<I.RenderTextRequest, D.RenderTextRequest>(true);
same<I.RenderPreviewTextRequest, D.RenderPreviewTextRequest>(true);
same<I.RenderedText, D.RenderedText>(true);
same<I.Font, D.Font>(true);
same<I.ProjectArchiveRequest, D.ProjectArchiveRequest>(true);
same<I.OpenedProject, D.OpenedProject>(true);
same<I.UploadProgress, D.UploadProgress>(true);
same<I.FileSelection, D.FileSelection>(true);
same<I.FileListAnswer, D.FileListAnswer>(true);
same<I.UpdateProgress, D.UpdateProgress>(true);
same<I.OpenProjectFile, D.OpenProjectFile>(true);
same<I.MenuHandlers, D.MenuHandlers>(true);
same<I.InjectedValues, D.InjectedValues>(true);

// The raw bridge as a page written against it uses it.
async function page(): Promise<void> {
  _osx.general.webViewDidInit();
  _osx.general.showModal('Sending…', null, null, (word) => {
    const cancel: 'cancel' = word;
    void cancel;
  });
  const fonts: D.Font[] = await _osx.text.getFonts();
  _osx.picture.getItems('folder', (slice) => slice.items.length, (code) => code + 1);
  _osx.update.updateMissingFiles('https://updates.example.com/missing', () => {}, () => {}, ({ progress, step }) =>
    progress + step);
  _osx.project.readProjectExport({ owner: 'book', file: '/tmp/a.atelier' }, undefined, ({ message, code }) =>
    message + code);
  _osx.notifications.registerCallback('TzOpenProjectFile', (answer) => {
    if (typeof answer !== 'string') void answer.file;
  });
  const version: string = __bridge.shortVersion;
  void fonts, version;
}
void page;
