// Saving and opening scripts, so that no edit is ever lost. Each tab holds
// the name of its own file and the entity tag of the version it read; a
// save sends the tag (If-Match), and a file changed on disk since (another
// tab, another program) is never replaced unseen: the server answers 412
// and the page offers reload, overwrite or a new name. A save that fails
// says so and leaves the edit marked unsaved. "(edited)" compares the text
// with what was last saved or read, so undoing back to it clears the mark.

import { isolateHistory } from '@codemirror/commands';

export function createSaving({ view, say, encodeScript, decodeScript, $, token, session, onName, latin1, opened }) {
  let name = 'classic.flare';
  let etag = null;        // of the file as this tab read or saved it
  let onDisk = false;     // whether the text is a file in the script's folder (else Save asks a name)
  let saved = view.state.doc;
  let dirty = false;
  let conflictFor = null; // the name a refused save was for

  const text = () => view.state.doc.toString();

  function edited(doc) {
    const now = !doc.eq(saved);
    if (now !== dirty) {
      dirty = now;
      onName();
    }
  }

  function markSaved() {
    saved = view.state.doc;
    dirty = false;
    onName();
  }

  // Replaces the editor's text with a script just opened (one undoable step,
  // so that even a reload over an edit can be undone).
  function openText(content, scriptName, tag, { file = false } = {}) {
    view.dispatch({
      changes: { from: 0, to: view.state.doc.length, insert: content },
      annotations: isolateHistory.of('full'),
    });
    name = scriptName;
    etag = tag;
    onDisk = file;
    markSaved();
  }

  async function fetchScript(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error((await response.text()).trim().replace(/^flare studio: /, ''));
    return { content: decodeScript(new Uint8Array(await response.arrayBuffer())), tag: response.headers.get('ETag') };
  }

  async function openFirst(s) {
    const { content, tag } = await fetchScript('api/script');
    openText(content, s.name, tag, { file: Boolean(s.script) });
  }

  // In a script that is not UTF-8 every character is one byte, and one beyond
  // U+00FF has none: saving it would change it into another. What to say
  // instead of saving, or null when the text can be saved as it stands.
  function unsavable(t) {
    if (!latin1()) return null;
    const lines = t.split('\n');
    for (let i = 0; i < lines.length; ++i) {
      for (const c of lines[i]) {
        if (c.codePointAt(0) > 0xff) {
          return `line ${i + 1}: '${c}' has no byte in this script, which is not UTF-8 (one byte a ` +
            'character); remove it to save';
        }
      }
    }
    return null;
  }

  function showForm(show, suggestion) {
    $('save-form').hidden = !show;
    if (show) {
      const input = $('save-name');
      if (suggestion !== undefined) input.value = suggestion;
      input.focus();
      input.select();
    }
  }

  function showConflict(message) {
    $('conflict-text').textContent = message;
    $('conflict').hidden = message === null;
  }

  // One save of the editor's text under scriptName; precondition: the
  // If-Match / If-None-Match header.
  async function post(scriptName, precondition) {
    const refusal = unsavable(text());
    if (refusal) {
      say(refusal, true);
      return;
    }
    const sent = view.state.doc;
    let response;
    try {
      response = await fetch(`api/save?name=${encodeURIComponent(scriptName)}`, {
        method: 'POST',
        headers: { 'X-Flare-Token': token() ?? '', 'Content-Type': 'text/plain; charset=utf-8', ...precondition },
        body: encodeScript(sent.toString()),
      });
    } catch (error) {
      say(`not saved: flare studio does not answer (${error.message ?? error}); is it still running? The edit stays here, unsaved`, true);
      return;
    }
    if (response.status === 412) {
      conflictFor = scriptName;
      const why = (await response.text()).trim().replace(/^flare studio: /, '');
      say(`not saved: ${why}`, true);
      showConflict(`${why}.`);
      return;
    }
    if (!response.ok) {
      const why = (await response.text()).trim().replace(/^flare studio: /, '');
      say(`not saved (${response.status}): ${why}`, true);
      return;
    }
    const result = await response.json();
    name = result.saved;
    etag = result.etag;
    onDisk = true;
    saved = sent;
    dirty = !view.state.doc.eq(saved);
    showConflict(null);
    showForm(false);
    onName();
    say(`saved ${name}`);
  }

  function save() {
    if (!session()) {
      say('saving needs flare studio; use Download script');
      return;
    }
    if (!onDisk) {
      showForm(true, /\.flare$/.test(name) ? name : 'my.flare');
      say(`name the new script (it is saved in the script's folder), then save`);
      return;
    }
    post(name, etag ? { 'If-Match': etag } : { 'If-None-Match': '*' });
  }

  function saveAs() {
    const wanted = $('save-name').value.trim();
    if (!/^[^/\\]+\.flare$/.test(wanted) || wanted.startsWith('.')) {
      say('a script\'s name is a plain file name ending in .flare (no folder part)', true);
      $('save-name').focus();
      return;
    }
    post(wanted, { 'If-None-Match': '*' });
  }

  async function reload() {
    try {
      const { content, tag } = await fetchScript(`api/script?name=${encodeURIComponent(conflictFor ?? name)}`);
      openText(content, conflictFor ?? name, tag, { file: true });
      showConflict(null);
      say(`reloaded ${name} from disk; Ctrl+Z brings your edit back`);
      opened('files/');
    } catch (error) {
      say(`cannot reload: ${error.message ?? error}`, true);
    }
  }

  // ---- presets: the scripts beside this one, and the bundled examples ----

  async function listPresets() {
    const select = $('presets');
    const groups = [];
    try {
      if (session()) {
        const { beside, examples } = await (await fetch('api/scripts')).json();
        groups.push(['Beside the script', beside.map((n) => [`beside:${n}`, n])]);
        groups.push(['Bundled examples', examples.map((n) => [`example:${n}`, n])]);
      } else {
        const response = await fetch('examples/index.json');
        if (response.ok) groups.push(['Bundled examples', (await response.json()).map((n) => [`static:${n}`, n])]);
      }
    } catch {
      // No list: only the script at hand.
    }
    for (const [label, entries] of groups) {
      if (!entries.length) continue;
      const group = document.createElement('optgroup');
      group.label = label;
      for (const [value, shown] of entries) group.append(new Option(shown, value));
      select.append(group);
    }
  }

  async function openPreset(value) {
    const [kind, presetName] = [value.slice(0, value.indexOf(':')), value.slice(value.indexOf(':') + 1)];
    if (dirty && !window.confirm(`${name} has unsaved edits. Open ${presetName} anyway? (The edits can be undone back with Ctrl+Z.)`)) return;
    const url = { beside: 'api/script?name=', example: 'api/example?name=', static: 'examples/' }[kind] + encodeURIComponent(presetName);
    try {
      const { content, tag } = await fetchScript(url);
      openText(content, presetName, kind === 'beside' ? tag : null, { file: kind === 'beside' });
      showConflict(null);
      opened({ beside: 'files/', example: 'example-files/', static: 'examples/' }[kind]);
      say(kind === 'beside' ? `opened ${presetName}` : `opened the example ${presetName}; Save asks for a name of your own`);
    } catch (error) {
      say(`cannot open ${presetName}: ${error.message ?? error}`, true);
    }
  }

  $('save').addEventListener('click', save);
  $('save-as').addEventListener('click', () => {
    if (!session()) {
      say('saving needs flare studio; use Download script');
      return;
    }
    showForm(true, name.replace(/(\.flare)?$/, '-copy.flare'));
  });
  $('save-as-confirm').addEventListener('click', saveAs);
  $('save-as-cancel').addEventListener('click', () => showForm(false));
  $('save-name').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') saveAs();
    if (event.key === 'Escape') showForm(false);
  });
  $('conflict-reload').addEventListener('click', reload);
  $('conflict-overwrite').addEventListener('click', () => post(conflictFor ?? name, { 'If-Match': '*' }));
  $('conflict-save-as').addEventListener('click', () => { showConflict(null); showForm(true, name.replace(/(\.flare)?$/, '-copy.flare')); });
  $('presets').addEventListener('change', (event) => {
    const { value } = event.target;
    event.target.value = '';
    if (value) openPreset(value);
  });
  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's') {
      event.preventDefault();
      save();
    }
  }, true);

  return {
    name: () => name,
    dirty: () => dirty,
    edited,
    unsavable,
    openFirst,
    openText,
    listPresets,
    disableSaving() {
      for (const id of ['save', 'save-as']) {
        $(id).disabled = true;
        $(id).title = 'Saving needs flare studio';
      }
    },
  };
}
