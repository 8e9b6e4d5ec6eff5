import { useEffect } from 'preact/hooks';
import { app } from '../bridge';
import type { DownloadProgress } from '../bridge/types';
import { Icon } from '../frame/Icons';
import { Modal } from '../frame/Modal';
import { UPDATE_CHECK_MS, UPDATE_START, updateReduce, updateView } from './update';
import { useCardState } from './useBackendState';

/** The update card at the sidebar's foot: shown while a new version is offered. */
export function UpdateCard() {
  const { state, send } = useCardState(updateReduce, UPDATE_START, (to) => [
    ['app://update-progress', (p: DownloadProgress | null) => { if (p) to({ type: 'progress', downloaded: p.downloaded, total: p.total }); }],
  ]);

  useEffect(() => {
    const check = () => app.check_update().then((info) => send({ type: 'checked', info: info ?? null }),
      (e) => console.warn('update check failed:', e));
    check();
    const timer = setInterval(check, UPDATE_CHECK_MS);
    return () => clearInterval(timer);
  }, []);

  // On success the program restarts and this page goes away, so only a failure is heard of.
  const install = () => {
    send({ type: 'install' });
    app.install_update().catch((reason) => send({ type: 'failed', reason }));
  };
  const update = () => {
    app.is_busy().then((busy) => busy === true, () => false).then((busy) => { if (busy) send({ type: 'busy' }); else install(); });
  };
  // The back end never answers: the program is replaced by a new one.
  const restart = () => { app.restart_app().catch((e) => console.error('restart_app:', e)); };

  const view = updateView(state);
  if (!view) return null;
  return (
    <div class="panel card update-card">
      <div class="card-title"><Icon name="up" />{view.title}</div>
      {view.body.kind === 'error' ? <p class="error small selectable">{view.body.text}</p>
        : view.body.kind === 'progress' ? (
          <>
            <div class="bar" role="progressbar" aria-label={view.body.text} aria-valuemin={0} aria-valuemax={100} aria-valuenow={view.body.percent}>
              <div class="bar-fill" style={{ width: `${view.body.percent}%` }} />
            </div>
            <p class="muted small">{view.body.text}</p>
          </>
        ) : <p class="muted small">{view.body.text}</p>}
      <div class="card-buttons">
        {view.restartOnly ? (
          <button type="button" class="btn small primary" onClick={restart}>Restart app</button>
        ) : (
          <>
            <button type="button" class="btn small primary" disabled={view.primary.disabled} onClick={update}>{view.primary.label}</button>
            {view.later && <button type="button" class="btn small ghost" onClick={() => send({ type: 'later' })}>Later</button>}
          </>
        )}
      </div>
      {view.confirm && (
        <Modal label="OCR is still running" onEscape={() => send({ type: 'notNow' })}>
          <h2>OCR is still running</h2>
          <p>Updating restarts the app. Files in progress start over after the update, and queued files are kept.</p>
          <div class="modal-buttons">
            <button type="button" class="btn" data-autofocus onClick={() => send({ type: 'notNow' })}>Not now</button>
            <button type="button" class="btn primary" onClick={install}>Update anyway</button>
          </div>
        </Modal>
      )}
    </div>
  );
}
