// Highlighting of flare scripts for the editor: comments, command words,
// mode words, numbers and element names, read line by line as the
// interpreter reads them (a line starting with ';' is a comment, a line
// starting with '{' opens a block comment that ends on a line ending in '}').
import { StreamLanguage } from '@codemirror/language';
// The command and mode words: the command table's, from commands.json.
import { commands as COMMANDS, modeWords as MODES } from './commands.js';

export const flareScript = StreamLanguage.define({
  name: 'flare',
  startState: () => ({ block: false, word: 0, command: '', pathNext: false, path: false }),
  copyState: (s) => ({ ...s }),
  token(stream, state) {
    if (stream.sol()) {
      state.word = 0;
      state.command = '';
      state.path = state.pathNext;
      state.pathNext = false;
      stream.eatSpace();
      if (stream.eol()) return null;
      if (!state.block && !state.path && stream.peek() === '{') state.block = true;
      if (state.block) {
        const rest = stream.string.trimEnd();
        stream.skipToEnd();
        if (rest.endsWith('}')) state.block = false;
        return 'comment';
      }
      if (state.path) {
        stream.skipToEnd();
        return 'string';
      }
      if (stream.peek() === ';') {
        stream.skipToEnd();
        return 'comment';
      }
    }
    if (stream.eatSpace()) return null;
    if (state.command === 'drawflare' || state.command === 'registerflare') {
      stream.skipToEnd();
      return 'variableName';
    }
    const word = stream.match(/^\S+/)[0].toLowerCase();
    state.word += 1;
    if (state.word === 1) {
      state.command = word;
      if (word === 'registerflare') state.pathNext = true;
      return COMMANDS.has(word) ? 'keyword' : 'invalid';
    }
    if (MODES.has(word)) return 'atom';
    if (/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/.test(word)) return 'number';
    return null;
  },
  languageData: { commentTokens: { line: ';' } },
});
