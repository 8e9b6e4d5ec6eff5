import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(new URL('.', import.meta.url).pathname, '../../src');
const files = (dir: string): string[] =>
  readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? files(join(dir, n)) : [join(dir, n)]));

describe('text from PDFs and workers is never parsed as markup', () => {
  it.each(['innerHTML', 'outerHTML', 'dangerouslySetInnerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function'])(
    'no source file uses %s', (word) => {
      const offenders = files(SRC).filter((f) => readFileSync(f, 'utf8').includes(word));
      expect(offenders).toEqual([]);
    });
});
