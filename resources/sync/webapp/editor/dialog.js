// The page's own dialog: one at a time, answered with the chosen button's value.
const layer = document.getElementById('dialog-layer');
const titleElement = document.getElementById('dialog-title');
const body = document.getElementById('dialog-body');
const buttonRow = document.getElementById('dialog-buttons');
let current = null;

/**
 * @param {string} title
 * @param {string|Node} content a sentence, or nodes to show
 * @param {Array<{label: string, value: *, primary?: boolean, cancel?: boolean}>} buttons
 * @returns {Promise<*>} the chosen button's value (Escape chooses the cancel button)
 */
export function ask(title, content, buttons) {
  if (current) current.finish(current.cancelValue);
  return new Promise((resolve) => {
    titleElement.textContent = title;
    body.replaceChildren();
    if (typeof content === 'string') {
      const paragraph = document.createElement('p');
      paragraph.textContent = content;
      body.append(paragraph);
    } else {
      body.append(content);
    }
    buttonRow.replaceChildren();
    const cancel = buttons.find((button) => button.cancel);
    const entry = {
      cancelValue: cancel ? cancel.value : undefined,
      finish(value) {
        if (current !== entry) return;
        current = null;
        layer.hidden = true;
        document.removeEventListener('keydown', onKey, true);
        resolve(value);
      },
    };
    const onKey = (event) => {
      if (event.key === 'Escape' && cancel) { event.preventDefault(); entry.finish(cancel.value); }
      if (event.key === 'Enter' && event.target.tagName !== 'BUTTON') {
        const primary = buttons.find((button) => button.primary);
        if (primary) { event.preventDefault(); entry.finish(primary.value); }
      }
    };
    for (const button of buttons) {
      const element = document.createElement('button');
      element.textContent = button.label;
      element.dataset.value = String(button.value);
      if (button.primary) element.className = 'primary';
      element.addEventListener('click', () => entry.finish(button.value));
      buttonRow.append(element);
    }
    current = entry;
    layer.hidden = false;
    document.addEventListener('keydown', onKey, true);
    const focus = buttonRow.querySelector('.primary') || buttonRow.lastElementChild;
    const field = body.querySelector('input');
    (field || focus).focus();
  });
}

/** Tells something, with one button. */
export function tell(title, sentence) {
  return ask(title, sentence, [{ label: 'OK', value: true, primary: true, cancel: true }]);
}

/** @returns {boolean} */
export function isOpen() {
  return current !== null;
}
