// The first lines of a text with its bytes made visible as `cat -A` shows
// them (^I a tab, ^M a CR, ^L a form feed, ^Z the marker, M- a high byte,
// $ a line's end), each blank that ends a line (before its CRs) shown as ·,
// as ./kit demo shows them.
export function visibleLines(bytes, most) {
  const lines = [];
  let line = '';
  for (let i = 0; i < bytes.length && lines.length < most; ++i) {
    const c = bytes[i];
    if (c === 10) {
      lines.push(markBlanks(line + '$'));
      line = '';
    } else {
      line += shown(c);
    }
  }
  if (line !== '' && lines.length < most) lines.push(line);
  return lines;
}

// One byte as cat -A shows it.
function shown(c) {
  if (c >= 128) return 'M-' + shown(c - 128);
  if (c < 32) return '^' + String.fromCharCode(c + 64);
  if (c === 127) return '^?';
  return String.fromCharCode(c);
}

// The blanks just before a line's end, its CRs between, marked one by one.
function markBlanks(line) {
  const ending = / ((?:·|\^M)*\$)$/;
  while (ending.test(line)) line = line.replace(ending, '·$1');
  return line;
}
