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
// Built-in elements, each { name, description }.
export const builtinElements = (table.elements ?? []).map((e) => (typeof e === 'string' ? { name: e, description: '' } : e));
