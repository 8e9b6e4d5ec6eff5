import { describe, expect, it } from 'vitest';
import { popoverPosition } from '../../src/frame/InfoPopover';

const view = { width: 1000, height: 700 };
const button = (left: number, top: number) => ({ left, top, width: 16, bottom: top + 16 });

describe('info popover placement', () => {
  it.each([
    ['centred below the button', button(492, 100), undefined, { left: 370, top: 124 }],
    ['kept 8 px inside the left edge', button(2, 100), undefined, { left: 8, top: 124 }],
    ['kept 8 px inside the right edge', button(990, 100), undefined, { left: 732, top: 124 }],
    ['flipped above near the bottom (80 px until measured)', button(492, 620), undefined, { left: 370, top: 532 }],
    ['flipped by its measured height', button(492, 600), 120, { left: 370, top: 472 }],
    ['below when it just fits', button(492, 588), undefined, { left: 370, top: 612 }],
  ])('%s', (_name, b, height, expected) => {
    expect(popoverPosition(b, view, height)).toEqual(expected);
  });
});
