import { describe, expect, it } from 'vitest';
import type { NameModelStatus, RuntimeSetupStatus, UpdateInfo } from '../../src/bridge/types';
import { downloadPercent } from '../../src/lib/format';
import { FINDER_START, finderReduce, finderView, type FinderEvent } from '../../src/cards/nameFinder';
import { BANNER_START, bannerReduce, bannerView, type BannerEvent } from '../../src/cards/runtimeSetup';
import { UPDATE_START, updateReduce, updateView, type UpdateEvent } from '../../src/cards/update';
import { USAGE_START, usageReduce, usageView } from '../../src/cards/usage';

const play = <S, E>(reduce: (s: S, e: E) => S, start: S, events: E[]) => events.reduce(reduce, start);

describe('download percentages', () => {
  it.each([
    [0, 100, 0], [1, 200, 0], [199, 200, 99], [200, 200, 100], [250, 200, 100], [182_726_436, 365_452_872, 50],
    [5, null, null], [5, 0, null], [-3, 10, 0],
  ])('%s of %s is %s', (downloaded, total, percent) => {
    expect(downloadPercent(downloaded, total)).toBe(percent);
  });
});

describe('the OCR engine banner', () => {
  const setup = (fields: Partial<RuntimeSetupStatus>): RuntimeSetupStatus =>
    ({ needed: true, downloading: false, sizeBytes: 120_400_000, url: 'https://example.org/runtime.tar.zst', error: null, ...fields });
  const status = (fields: Partial<RuntimeSetupStatus> | null): BannerEvent => ({ type: 'status', status: fields && setup(fields) });
  const progress = (downloaded: number, total: number | null = 1000): BannerEvent => ({ type: 'progress', downloaded, total });

  it.each<[string, BannerEvent[], object]>([
    ['unknown status', [], { kind: 'unavailable', text: 'No runtime' }],
    ['a status that could not be read', [status({}), status(null)], { kind: 'unavailable', text: 'No runtime' }],
    ['nothing to download', [status({ needed: false, error: 'x' })], { kind: 'unavailable', text: 'No runtime' }],
    ['needs downloading', [status({})], {
      kind: 'setup', failed: false, headline: 'The OCR engine (120 MB) needs downloading.',
      detail: 'It’s needed once, after installing or updating.', progress: null, url: 'https://example.org/runtime.tar.zst',
    }],
    ['failed', [status({ error: 'Download failed: 404' })], {
      failed: true, headline: 'The OCR engine didn’t download.', detail: 'Download failed: 404', progress: null,
    }],
    ['cancelled: back to blue, not failed', [status({ downloading: true }), status({ error: 'Cancelled' })], {
      failed: false, headline: 'The OCR engine (120 MB) needs downloading.', progress: null,
    }],
    ['downloading', [status({ downloading: true }), progress(425)], {
      failed: false, headline: 'Downloading the OCR engine (120 MB)',
      detail: 'This happens once, after installing or updating. Your files stay on this computer.',
      progress: { percent: 42, text: '42%' },
    }],
    ['at 100 % until the status says otherwise', [status({ downloading: true }), progress(1000)], {
      progress: { percent: 100, text: 'Checking and unpacking…' },
    }],
    ['a progress event without a total keeps the percentage', [status({ downloading: true }), progress(300), progress(900, null)], {
      progress: { percent: 30, text: '30%' },
    }],
    ['Download pressed after a failure: downloading from 0, no error', [status({ error: 'Download failed: 404' }), progress(1000), { type: 'start' }], {
      failed: false, headline: 'Downloading the OCR engine (120 MB)', progress: { percent: 0, text: '0%' },
    }],
    ['the final status ends the download', [status({ downloading: true }), progress(1000), status({ needed: false })], {
      kind: 'unavailable',
    }],
    ['no URL, no tooltip', [status({ url: null })], { url: null }],
  ])('%s', (_name, events, shown) => {
    expect(bannerView(play(bannerReduce, BANNER_START, events), 'No runtime')).toMatchObject(shown);
  });
});

describe('the name-finder control', () => {
  const model = (fields: Partial<NameModelStatus> | null): FinderEvent =>
    ({ type: 'status', status: fields && { installed: false, downloading: false, sizeBytes: 365_452_872, ...fields } });
  const progress = (downloaded: number): FinderEvent => ({ type: 'progress', downloaded, total: 365_452_872 });

  it.each<[string, FinderEvent[], object | null]>([
    ['hidden until the status comes', [], null],
    ['hidden when the status cannot be read', [model(null)], null],
    ['not installed', [model({})], { installed: false, progress: null, download: 'Download (365 MB)', error: null }],
    ['installed', [model({ installed: true })], { installed: true, remove: 'Delete the download (365 MB)', error: null }],
    ['Download pressed', [model({}), { type: 'download' }], { installed: false, progress: { percent: 0, text: 'Downloading… 0%' } }],
    ['downloading', [model({ downloading: true }), progress(200_000_000)], { progress: { percent: 54, text: 'Downloading… 54%' } }],
    ['checking at 100 %', [model({ downloading: true }), progress(365_452_872)], { progress: { percent: 100, text: 'Checking…' } }],
    ['cancelled: no error, the Download button again', [model({}), { type: 'download' }, { type: 'failed', reason: 'Cancelled' }, model({})],
      { progress: null, download: 'Download (365 MB)', error: null }],
    ['a refused download shows its text', [model({}), { type: 'download' }, { type: 'failed', reason: 'The download is damaged — try again' }, model({})],
      { progress: null, error: 'The download is damaged — try again' }],
    ['a new download clears the old error', [model({}), { type: 'failed', reason: 'No place to save the download' }, { type: 'download' }],
      { error: null }],
    ['a refused delete shows its text', [model({ installed: true }), { type: 'remove' }, { type: 'failed', reason: 'Wait until no files are being processed' }],
      { installed: true, error: 'Wait until no files are being processed' }],
    ['Delete clears an earlier error', [model({ installed: true }), { type: 'failed', reason: 'Wait' }, { type: 'remove' }], { error: null }],
  ])('%s', (_name, events, shown) => {
    const view = finderView(play(finderReduce, FINDER_START, events));
    if (shown === null) expect(view).toBeNull(); else expect(view).toMatchObject(shown);
  });
});

describe('the update card', () => {
  const found = (version: string | null): UpdateEvent => ({ type: 'checked', info: version === null ? null : { version, currentVersion: '1.4.0', notes: 'Fixes' } as UpdateInfo });
  const progress = (downloaded: number, total: number | null): UpdateEvent => ({ type: 'progress', downloaded, total });

  it.each<[string, UpdateEvent[], object | null]>([
    ['nothing found', [], null],
    ['an update', [found('1.5.0')], {
      title: 'Version 1.5.0 is available', body: { kind: 'current', text: 'You have 1.4.0.' }, restartOnly: false,
      primary: { label: 'Update & restart', disabled: false }, later: true, confirm: false,
    }],
    ['a later check finds none', [found('1.5.0'), found(null)], null],
    ['Later', [found('1.5.0'), { type: 'later' }], null],
    ['the same version again stays dismissed', [found('1.5.0'), { type: 'later' }, found('1.5.0')], null],
    ['a newer version shows the card again', [found('1.5.0'), { type: 'later' }, found('1.6.0')], { title: 'Version 1.6.0 is available' }],
    ['install begins: downloading, total unknown', [found('1.5.0'), { type: 'install' }], {
      body: { kind: 'progress', percent: 0, text: 'Downloading…' }, primary: { label: 'Update & restart', disabled: true }, later: false,
    }],
    ['downloading without a total', [found('1.5.0'), { type: 'install' }, progress(5000, null)], { body: { kind: 'progress', percent: 0, text: 'Downloading…' } }],
    ['downloading with a total: the percentage rounded', [found('1.5.0'), { type: 'install' }, progress(337, 1000)], { body: { kind: 'progress', percent: 34, text: 'Downloading… 34%' } }],
    ['installing once the total is reached', [found('1.5.0'), { type: 'install' }, progress(1000, 1000)], {
      body: { kind: 'progress', percent: 100, text: 'Installing…' }, primary: { disabled: true }, later: false,
    }],
    ['a failure that needs no restart', [found('1.5.0'), { type: 'install' }, { type: 'failed', reason: 'Signature check failed' }], {
      body: { kind: 'error', text: 'Signature check failed' }, restartOnly: false, primary: { label: 'Try again', disabled: false }, later: true,
    }],
    ['"Install failed…" leaves only Restart app', [found('1.5.0'), { type: 'install' }, { type: 'failed', reason: 'Install failed: exit code 2' }], {
      body: { kind: 'error', text: 'Install failed: exit code 2' }, restartOnly: true,
    }],
    ['busy: the question opens', [found('1.5.0'), { type: 'busy' }], { confirm: true, body: { kind: 'current' } }],
    ['Not now closes it', [found('1.5.0'), { type: 'busy' }, { type: 'notNow' }], { confirm: false, primary: { disabled: false } }],
    ['Update anyway installs', [found('1.5.0'), { type: 'busy' }, { type: 'install' }], { confirm: false, later: false }],
  ])('%s', (_name, events, shown) => {
    const view = updateView(play(updateReduce, UPDATE_START, events));
    if (shown === null) expect(view).toBeNull(); else expect(view).toMatchObject(shown);
  });
});

describe('usage data', () => {
  it.each([
    [null, null],
    [{ available: false, enabled: true, asked: true }, null],
    [{ available: true, enabled: false, asked: false }, { kind: 'card' }],
    [{ available: true, enabled: true, asked: true }, { kind: 'item', hint: 'On', enabled: true }],
    [{ available: true, enabled: false, asked: true }, { kind: 'item', hint: 'Off', enabled: false }],
  ])('status %j shows %j', (status, shown) => {
    const state = status ? usageReduce(USAGE_START, { type: 'status', status }) : USAGE_START;
    const view = usageView(state);
    if (shown === null) expect(view).toBeNull(); else expect(view).toMatchObject(shown);
  });

  it('the dialog stays open while the answer turns the card into the item', () => {
    const events = [
      { type: 'status', status: { available: true, enabled: false, asked: false } },
      { type: 'open' },
      { type: 'status', status: { available: true, enabled: true, asked: true } },
    ] as const;
    expect(usageView(events.reduce(usageReduce, USAGE_START))).toEqual({ kind: 'item', hint: 'On', enabled: true, dialog: true });
    expect(usageView(usageReduce(events.reduce(usageReduce, USAGE_START), { type: 'close' }))?.dialog).toBe(false);
  });
});
