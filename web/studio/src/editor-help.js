// Help in the editor: completion of command words, mode words and element
// names, a command's one-line description on hover, and search (Ctrl+F).
// Words and descriptions come from the command table; the element names
// also from what the script registers, as the worker reports them.
import { autocompletion, completionKeymap } from '@codemirror/autocomplete';
import { search, searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { hoverTooltip, keymap } from '@codemirror/view';
import { argumentText, commands, modeWords, builtinElements } from './commands.js';

let knownElements = builtinElements.map((e) => ({ label: e.name, type: 'variable', info: e.description || undefined }));

// The elements the script can draw now (built-ins and registered), by name.
export function setElementNames(names) {
  const described = new Map(builtinElements.map((e) => [e.name, e.description]));
  knownElements = names.map((name) => ({ label: name, type: 'variable', info: described.get(name) || undefined }));
}

const commandOptions = [...commands.values()].map((c) => ({
  label: c.name, type: 'keyword', detail: argumentText(c), info: c.description,
}));

function complete(context) {
  const line = context.state.doc.lineAt(context.pos);
  const before = line.text.slice(0, context.pos - line.from);
  const lead = before.match(/^\s*/)[0].length;
  if (/^\s*[;{]/.test(before)) return null;
  const space = before.indexOf(' ', lead);
  if (space < 0) {
    const word = context.matchBefore(/\w*/);
    if (!word || (word.from === word.to && !context.explicit)) return null;
    return { from: word.from, options: commandOptions, validFor: /^\w*$/ };
  }
  const command = before.slice(lead, space).toLowerCase();
  const argument = before.slice(space + 1);
  if (command === 'drawflare') {
    return { from: line.from + space + 1, options: knownElements, validFor: /^[^\n]*$/ };
  }
  const modes = commands.get(command)?.modes ?? [];
  if (modes.length && !argument.includes(' ')) {
    return {
      from: line.from + space + 1,
      options: modes.map((m) => ({ label: m.word, type: 'constant', info: m.meaning })),
      validFor: /^\w*$/,
    };
  }
  return null;
}

// The description of the command word (or mode word) under the pointer.
const describe = hoverTooltip((view, pos) => {
  const line = view.state.doc.lineAt(pos);
  const text = line.text;
  let from = pos - line.from;
  let to = from;
  while (from > 0 && /\S/.test(text[from - 1])) from -= 1;
  while (to < text.length && /\S/.test(text[to])) to += 1;
  if (from === to || /^\s*[;{]/.test(text)) return null;
  const word = text.slice(from, to).toLowerCase();
  const first = text.slice(0, from).trim() === '';
  const command = commands.get(first ? word : text.trim().split(' ')[0].toLowerCase());
  let help = null;
  if (first && command) help = `${command.name} ${argumentText(command)}: ${command.description}`;
  else if (!first && command?.modes?.some((m) => m.word === word)) help = `${word}: ${modeWords.get(word)}`;
  if (!help) return null;
  return {
    pos: line.from + from,
    end: line.from + to,
    above: true,
    create() {
      const dom = document.createElement('div');
      dom.className = 'cm-command-help';
      dom.textContent = help;
      return { dom };
    },
  };
});

export const editorHelp = [
  autocompletion({ override: [complete], activateOnTyping: true }),
  describe,
  search({ top: true }),
  highlightSelectionMatches(),
  keymap.of([...completionKeymap, ...searchKeymap]),
];
