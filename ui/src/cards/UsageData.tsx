import { useEffect } from 'preact/hooks';
import { app } from '../bridge';
import { Icon } from '../frame/Icons';
import { Modal } from '../frame/Modal';
import { Check } from '../settings/blocks';
import { USAGE_START, usageReduce, usageView } from './usage';
import { useCardState } from './useBackendState';

/** The usage-data question, then its sidebar item, and the dialog that says what is sent. */
export function UsageData() {
  const { state, send } = useCardState(usageReduce, USAGE_START, () => []);

  useEffect(() => {
    app.analytics_status().then((status) => { if (status) send({ type: 'status', status }); }, (e) => console.warn('analytics_status:', e));
  }, []);

  // Each answer is the new status, so the question turns into the item after the first choice.
  const choose = (enabled: boolean) => {
    app.set_analytics(enabled).then((status) => { if (status) send({ type: 'status', status }); }, (e) => console.error('set_analytics:', e));
  };
  const close = () => send({ type: 'close' });

  const view = usageView(state);
  if (!view) return null;
  return (
    <>
      {view.kind === 'card' ? (
        <div class="panel card usage-card">
          <div class="card-title"><Icon name="info" />Share usage data?</div>
          <p class="muted small">Anonymous counts only. File names and contents are never sent.{' '}
            <button type="button" class="link" onClick={() => send({ type: 'open' })}>What's sent?</button></p>
          <div class="card-buttons">
            <button type="button" class="btn small primary" onClick={() => choose(true)}>Share</button>
            <button type="button" class="btn small ghost" onClick={() => choose(false)}>No thanks</button>
          </div>
        </div>
      ) : (
        <button type="button" class="nav-entry usage-item" onClick={() => send({ type: 'open' })}>
          <Icon name="info" />
          <span class="nav-label">Usage data</span>
          <span class="nav-hint muted small">{view.hint}</span>
        </button>
      )}
      {view.dialog && (
        <Modal label="Anonymous usage data" onEscape={close}>
          <h2>Anonymous usage data</h2>
          <p>When this is on, the app sends some data to understand how the product is used and can be improved:</p>
          <ul>
            <li>Which tools are used, whether files succeed, and rough file counts, page counts and durations.</li>
            <li>The app’s version and the operating system.</li>
          </ul>
          <p>File names, folders, document contents, redacted text and error messages are never sent. There's no identifier, so nothing can be linked back to you or this computer.</p>
          <Check label="Share anonymous usage data" checked={view.enabled} onChange={choose} />
          <div class="modal-buttons">
            <button type="button" class="btn" onClick={close}>Close</button>
          </div>
        </Modal>
      )}
    </>
  );
}
