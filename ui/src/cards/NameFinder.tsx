import { useRef } from 'preact/hooks';
import { app } from '../bridge';
import { InfoPopover } from '../frame/InfoPopover';
import { Check } from '../settings/blocks';
import { followDownload, readStatus } from './download';
import { FIND_NAMES, FINDER_INFO, FINDER_INFO_LABEL, FINDER_START, finderReduce, finderView } from './nameFinder';
import { useCardState } from './useBackendState';

/** The name-finder control inside the Privacy section: `findNames`, and the model's download. */
export function NameFinder(props: { checked: boolean; onChange: (on: boolean) => void }) {
  // A download that ends later turns the box on through the newest callback, which holds the
  // settings as they are then, not as they were when it began.
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  // A status that cannot be read hides the control.
  const { state, send, mounted } = useCardState(finderReduce, FINDER_START,
    (to) => followDownload(app.name_model_status, 'app://name-model-progress', 'app://name-model-changed', to));

  const download = () => {
    send({ type: 'download' });
    app.download_name_model().then(
      () => { if (mounted.current) onChange.current(true); },
      (reason) => send({ type: 'failed', reason }),
    ).finally(() => readStatus(app.name_model_status, send));
  };
  const remove = () => {
    send({ type: 'remove' });
    app.remove_name_model().catch((reason) => send({ type: 'failed', reason })).finally(() => readStatus(app.name_model_status, send));
  };
  const cancel = () => { app.cancel_name_model().catch((e) => console.error('cancel_name_model:', e)); };

  const view = finderView(state);
  if (!view) return null;
  return (
    <div class="name-finder">
      {view.installed ? (
        <>
          <Check label={FIND_NAMES} checked={props.checked} info={FINDER_INFO} infoLabel={FINDER_INFO_LABEL} onChange={props.onChange} />
          {!props.checked && <button type="button" class="btn small" onClick={remove}>{view.remove}</button>}
        </>
      ) : (
        <>
          <span class="field-label">{FIND_NAMES}<InfoPopover content={FINDER_INFO} label={FINDER_INFO_LABEL} /></span>
          {view.progress ? (
            <>
              <div class="bar" role="progressbar" aria-label="Downloading the name finder" aria-valuemin={0} aria-valuemax={100}
                aria-valuenow={view.progress.percent}><div class="bar-fill" style={{ width: `${view.progress.percent}%` }} /></div>
              <div class="progress-row">
                <span class="muted small">{view.progress.text}</span>
                <button type="button" class="btn small" onClick={cancel}>Cancel</button>
              </div>
            </>
          ) : (
            <button type="button" class="btn small" onClick={download}>{view.download}</button>
          )}
        </>
      )}
      {view.error && <p class="error small selectable">{view.error}</p>}
    </div>
  );
}
