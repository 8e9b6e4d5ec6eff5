import { app, dialogs } from '../bridge';
import type { RuntimeInfo } from '../bridge/types';
import { Icon } from '../frame/Icons';
import { followDownload, readStatus } from './download';
import { BANNER_START, bannerReduce, bannerView, NOT_AVAILABLE } from './runtimeSetup';
import { useCardState } from './useBackendState';

export const RUNTIME_FILTER = { name: 'OCR engine', extensions: ['zst'] };

/** Shown on a tool page while the OCR engine is not usable; each page has its own. */
export function RuntimeBanner({ runtime }: { runtime: RuntimeInfo }) {
  // A status that cannot be read counts as unknown: nothing can be offered then.
  const { state, send } = useCardState(bannerReduce, BANNER_START,
    (to) => followDownload(app.runtime_setup_status, 'app://runtime-progress', 'app://runtime-changed', to));

  // The run's failure comes back in the status's `error`, so the answer itself is not shown.
  const install = (call: () => Promise<unknown>) => {
    send({ type: 'start' });
    call().catch(() => {}).finally(() => readStatus(app.runtime_setup_status, send));
  };
  const importFile = () => dialogs.open({ multiple: false, filters: [RUNTIME_FILTER] }).then((paths) => {
    if (paths.length > 0) install(() => app.import_runtime(paths[0]));
  }, (e) => console.error('dialog_open:', e));

  const view = bannerView(state, runtime.error);
  if (view.kind === 'unavailable') {
    return (
      <div class="banner error runtime-banner">
        <Icon name="alert" />
        <span class="selectable"><strong>{NOT_AVAILABLE}</strong> {view.text}</span>
      </div>
    );
  }
  return (
    <div class={`banner ${view.failed ? 'error' : 'info'} runtime-banner`}>
      <Icon name={view.failed ? 'alert' : 'download'} />
      <div class="banner-body">
        <span class="selectable"><strong>{view.headline}</strong> {view.detail}</span>
        {view.progress ? (
          <>
            <div class="bar" role="progressbar" aria-label="Downloading the OCR engine" aria-valuemin={0} aria-valuemax={100}
              aria-valuenow={view.progress.percent}><div class="bar-fill" style={{ width: `${view.progress.percent}%` }} /></div>
            <div class="banner-buttons">
              <span class="progress-text">{view.progress.text}</span>
              <button type="button" class="btn small" onClick={() => {
                app.cancel_runtime_download().catch((e) => console.error('cancel_runtime_download:', e));
              }}>Cancel</button>
            </div>
          </>
        ) : (
          <div class="banner-buttons">
            <button type="button" class="btn small primary" onClick={() => install(app.download_runtime)}>{view.failed ? 'Try again' : 'Download'}</button>
            <button type="button" class="btn small" title={view.url ?? undefined} onClick={importFile}>Load from a file…</button>
          </div>
        )}
      </div>
    </div>
  );
}
