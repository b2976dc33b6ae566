// Keeps a gesture's pointer events on the element it started on. A pointer
// that is not pressed (a synthetic event) cannot be captured; its events
// are then sent to the element directly.
export function capture(element, event) {
  try {
    element.setPointerCapture(event.pointerId);
  } catch (error) {
    // Not capturable: nothing to keep.
  }
}
