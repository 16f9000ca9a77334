// The command table the page knows: command words, their mode words and
// one-line descriptions, and the built-in elements, all from commands.json,
// which is generated from the tool's own table. Highlighting, completion and
// hover help read it here; the page keeps no list of its own.
import table from './commands.json';

export const commands = new Map(table.commands.map((c) => [c.name, c]));
export const modeWords = new Map();
for (const command of table.commands) {
  for (const mode of command.modes ?? []) {
    if (!modeWords.has(mode.word)) modeWords.set(mode.word, mode.meaning);
  }
}
// A command's argument as a line of help: "axis|fixed the angle".
export function argumentText(command) {
  return (command.arguments ?? []).map((a) => {
    if (a.kind === 'mode') return (command.modes ?? []).map((m) => m.word).join('|');
    if (a.kind === 'path') return '(next line: the BMP path)';
    if (a.kind === 'name') return 'NAME';
    return a.afterModes ? `${a.name} (${a.afterModes.join('|')})` : a.name;
  }).join(' ');
}

// The numbers a command reads after the mode word given (null: it has
// none), each { name, meaning, whole }.
export function numbersOf(word, mode) {
  const command = commands.get(word);
  if (!command) return [];
  const modes = command.modes ?? [];
  const chosen = mode === null ? null
    : (modes.find((m) => m.word === mode) ?? modes.find((m) => m.anyOtherWord))?.word;
  return (command.arguments ?? [])
    .filter((a) => a.kind === 'number' && (!a.afterModes || a.afterModes.includes(chosen)))
    .map((a) => ({ name: a.name, meaning: a.meaning, whole: a.type === 'whole' }));
}

// Built-in elements, each { name, description }.
export const builtinElements = (table.elements ?? []).map((e) => (typeof e === 'string' ? { name: e, description: '' } : e));
