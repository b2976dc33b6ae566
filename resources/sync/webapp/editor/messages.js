// Every failure the user can meet, as a sentence that says what to do next.
// One table, by the container's code; a few calls say it their own way.
import { AtelierError } from '../lib/atelier.js';

const byCode = {
  1: 'Something went wrong. Please try again.',
  5: 'Something unexpected happened. Please try again; if it keeps happening, restart Atelier.',
  10: 'Something needed was missing. Please try again.',
  11: 'That file lies outside the folders Atelier may use. Choose another one.',
  12: 'Atelier could not understand that request. Please try again; if it keeps happening, restart Atelier.',
  20: 'This book was made with a newer version of Atelier. Update Atelier, then open it again.',
  100: 'The file could not be found. It may have been moved or deleted.',
  101: 'A file with that name exists already. Choose another name.',
  110: 'The file could not be read or written. Check that the disk is not full and that you may write there.',
  200: 'The picture cannot be found any more. Add its folder again, or choose another picture.',
  201: 'Atelier has not been allowed yet to show your Shotwell and digiKam albums. ' +
    'Start it with --ask-photo-libraries to be asked.',
  202: 'Your Shotwell or digiKam catalogue cannot be read. Your folders still work: use "Add folder…".',
  203: 'You chose not to show your Shotwell and digiKam albums. Start Atelier with --ask-photo-libraries to change that.',
  210: 'The picture changed on disk. Place it again to use the new version.',
  220: 'The picture could not be prepared. The file may be damaged; try another one.',
  230: 'The picture is already kept for this book.',
  231: 'The picture could not be kept with the book. Check that the disk is not full, then try again.',
  300: 'The server cannot be reached. Check your internet connection, then try again.',
  301: 'Cancelled.',
  305: 'The server refused the request. Check the address, or try again later.',
};

const byCall = {
  'project.writeProjectExport': { 110: 'The archive could not be written. Check the place you chose and the free disk space.' },
  'project.readProjectExport': { 110: 'This file is not a photo book archive Atelier can open, or it is damaged.' },
  'text.renderHTML': { 12: 'The text box is too small to print. Make it larger.',
    110: 'The text could not be prepared for print. Try another font.' },
  'text.renderPreviewHTML': { 12: 'The text box is too small. Make it larger.',
    110: 'The text could not be shown. Try another font.' },
  'file.uploadFile': { 100: 'The book archive to send is missing. Save the archive again, then send it.',
    305: 'The order server refused the book. Check the order address, then try again.' },
  'picture.getItems': { 110: 'This folder cannot be opened: Atelier may not read it. Check its permissions, or choose another folder.' },
  'update.updateFileList': { 305: 'The update server has no updates at that address. Check the address.' },
};

const httpStatus = {
  404: 'The book file cannot be found. It may have been moved or deleted.',
  405: 'Atelier may not write to your Pictures folder. Check its permissions.',
  422: 'A book of that name exists already.',
  500: 'The book could not be saved. Check that your Pictures folder exists and the disk is not full.',
};

/**
 * The sentence for a failure.
 * @param {unknown} error an AtelierError, or any other thrown value
 * @returns {string}
 */
export function describe(error) {
  if (error instanceof AtelierError) {
    if (error.call.startsWith('projects ')) return httpStatus[error.code] || httpStatus[500];
    const special = byCall[error.call];
    return (special && special[error.code]) || byCode[error.code] || byCode[1];
  }
  if (error && error.name === 'AbortError') return byCode[301];
  if (error instanceof TypeError) return 'Atelier could not reach its own service. Restart Atelier.';
  return byCode[1];
}

/** @returns {boolean} whether the user cancelled (nothing to tell) */
export function isCancel(error) {
  return (error instanceof AtelierError && error.code === 0 && error.call.startsWith('project.')) ||
    (error instanceof AtelierError && error.code === 0 && error.call === 'file.openFilePanel') ||
    (error && error.name === 'AbortError');
}
