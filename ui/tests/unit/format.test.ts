import { describe, expect, it } from 'vitest';
import { countNoun, downloadSize, duration, fileName, fileSize, folderOf, pageRanges, shortPath } from '../../src/lib/format';
import { binName, fileManagerName } from '../../src/lib/platform';

describe('display formats', () => {
  it.each([
    [fileSize(null), '—'],
    [fileSize(0), '0 B'],
    [fileSize(1023), '1023 B'],
    [fileSize(1536), '1.5 KB'],
    [fileSize(10_485_760), '10 MB'],
    [fileSize(5 * 1024 ** 5), '5120 TB'],
    [downloadSize(365_452_872), '365 MB'],
    [duration(42_000), '42s'],
    [duration(59_600), '1m 00s'],
    [duration(65_000), '1m 05s'],
    [duration(3_600_000), '1h 00m'],
    [duration((2 * 3600 + 7 * 60) * 1000), '2h 07m'],
    [countNoun(1, 'file'), '1 file'],
    [countNoun(1204, 'file'), '1,204 files'],
    [countNoun(0, 'PDF'), '0 PDFs'],
    [fileName('/home/ann/a/b.pdf'), 'b.pdf'],
    [fileName('C:\\Users\\ann\\b.pdf'), 'b.pdf'],
    [fileName('b.pdf'), 'b.pdf'],
    [folderOf('/home/ann/a/b.pdf'), '/home/ann/a'],
    [folderOf('b.pdf'), ''],
    [shortPath('/Users/ann/Docs/b.pdf'), '~/Docs/b.pdf'],
    [shortPath('C:\\Users\\ann\\Docs\\b.pdf'), '~\\Docs\\b.pdf'],
    [shortPath('/home/ann/Docs/b.pdf'), '~/Docs/b.pdf'],
    [shortPath('/home/ann'), '~'],
    [shortPath('/srv/home/ann/b.pdf'), '/srv/home/ann/b.pdf'],
    [pageRanges([9, 1, 2, 3, 7, 10, 2]), '1-3, 7, 9-10'],
    [pageRanges([1, 2, 3, 5]), '1-3, 5'],
    [pageRanges([]), ''],
  ])('%s reads %s', (shown, expected) => {
    expect(shown).toBe(expected);
  });

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'File Explorer', 'Recycle Bin'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'file manager', 'Trash'],
  ])('platform words for %s', (agent, manager, bin) => {
    expect(fileManagerName(agent)).toBe(manager);
    expect(binName(agent)).toBe(bin);
  });
});
