import { useEffect, useRef, useState } from 'preact/hooks';
import { app, dialogs, reasonText } from '../bridge';
import type { MatterSummary, RestoreResult } from '../bridge/types';
import { InfoPopover } from '../frame/InfoPopover';
import { countLine, matterLine } from './restoreText';

/** Puts the real values back into an AI tool's answer from a matter's codes. */
export function RestorePage({ visible }: { visible: boolean }) {
  const [text, setText] = useState('');
  const [chosen, setChosen] = useState('');
  const [matters, setMatters] = useState<MatterSummary[]>([]);
  const [result, setResult] = useState<RestoreResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const load = () => app.matters_list().then((list) => setMatters(Array.isArray(list) ? list : []), (e) => setError(reasonText(e)));
  // Matters are made and used on the tool pages while this one stays mounted: read them again
  // each time it is shown.
  useEffect(() => { if (visible) load(); }, [visible]);

  // Counts the edits of the text and the Restores asked: only the answer to the last Restore of
  // the text as it is now is shown.
  const edits = useRef(0);
  const edit = (t: string) => { edits.current++; setText(t); setResult(null); };
  const readable = matters.filter((m) => !m.damaged);
  const damaged = matters.filter((m) => m.damaged);

  const restore = async () => {
    setError(null);
    setNote(null);
    const asked = ++edits.current;
    try {
      const answer = await app.restore_text(text, chosen === '' ? null : chosen);
      if (asked === edits.current) setResult(answer);
    } catch (e) {
      if (asked !== edits.current) return;
      setResult(null);
      setError(reasonText(e));
    }
  };
  // Each Copy or Save answers in place of the one before: its success or its failure, not both.
  const answered = (ok: string | null, failure: unknown) => {
    setNote(ok);
    setError(failure === undefined ? null : reasonText(failure));
  };
  const copy = async () => {
    if (!result) return;
    try {
      await navigator.clipboard.writeText(result.text);
      answered('Copied. The clipboard now holds the real values.', undefined);
    } catch (e) {
      answered(null, e);
    }
  };
  const saveAs = async () => {
    if (!result) return;
    try {
      const path = await dialogs.save({ defaultPath: 'Restored.txt', filters: [{ name: 'Text', extensions: ['txt', 'md'] }] });
      if (!path) return;
      await app.restore_save(path, result.text);
      answered('Saved.', undefined);
    } catch (e) {
      answered(null, e);
    }
  };
  const forget = async (m: MatterSummary) => {
    try {
      const yes = await dialogs.confirm({ title: `Forget ${m.name}?`, message: `Answers that use the codes of “${m.name}” can no longer be restored.`,
        kind: 'warning', okLabel: 'Forget', cancelLabel: 'No' });
      if (!yes) return;
      await app.matter_forget(m.id);
      if (chosen === m.id) setChosen('');
      if (result?.matter.id === m.id) setResult(null);
      await load();
    } catch (e) {
      setError(reasonText(e));
    }
  };
  const line = result ? countLine(result) : null;

  return (
    <section class="page restore-page" hidden={!visible} aria-label="Restore">
      <header class="page-header">
        <div>
          <h1>Restore</h1>
          <p class="subtitle">Put the real values back into an AI tool’s answer</p>
        </div>
      </header>
      <div class="page-body">
        <div class="page-main">
          <div class="panel restore-answer">
            <div class="toolbar">
              <h2>AI answer</h2>
              <span class="spacer" />
              <select aria-label="Matter" value={chosen} onChange={(e) => setChosen((e.currentTarget as HTMLSelectElement).value)}>
                <option value="">Find the matter</option>
                {readable.map((m) => <option key={m.id} value={m.id}>{m.name}</option>)}
              </select>
              <button type="button" class="btn" onClick={() => fileInput.current?.click()}>Open file…</button>
              <input ref={fileInput} type="file" hidden accept=".txt,.md,text/plain,text/markdown" onChange={async (e) => {
                const input = e.currentTarget as HTMLInputElement;
                const file = input.files?.[0];
                input.value = '';
                if (file) edit(await file.text());
              }} />
              <button type="button" class="btn primary" disabled={text.trim() === ''} onClick={restore}>Restore</button>
            </div>
            <textarea class="answer" aria-label="The AI tool's answer" spellcheck={false} value={text}
              placeholder="Paste the answer here. Codes such as Client_A and PAN_1 are replaced with the real values."
              onInput={(e) => edit((e.currentTarget as HTMLTextAreaElement).value)} />
          </div>
          {error && <div class="banner error selectable">{error}</div>}
          {result && line && (
            <div class="panel restore-result">
              <div class="toolbar">
                <h2>Restored</h2>
                <span class="small muted">{line.main}{line.unknown && <span class="warn">{line.unknown}</span>}</span>
                <span class="spacer" />
                <button type="button" class="btn" onClick={copy}>Copy</button>
                <button type="button" class="btn" onClick={saveAs}>Save as…</button>
              </div>
              <pre class="restored selectable">{result.pieces.map((p, i) =>
                p.type === 'value' ? <mark key={i} class="value" title={p.code}>{p.text}</mark>
                  : p.type === 'unknown' ? <mark key={i} class="unknown" title="This matter has no such code">{p.text}</mark>
                    : <span key={i}>{p.text}</span>)}</pre>
              <p class="small muted">{note ?? 'Check the answer: anything the AI worked out from a code, such as its last digits, can’t be restored.'}</p>
            </div>
          )}
        </div>
        <aside class="panel side-panel matters">
          <h2>Matters<InfoPopover label="About matters" content="Each matter keeps one client’s codes, encrypted on this computer with a key in the system keychain. Matters unused for 90 days are deleted. Choose Codes under Privacy in Extract text to make one." /></h2>
          {matters.length === 0 ? <p class="muted">No saved codes yet.</p> : (
            <ul class="matter-list">
              {[...readable, ...damaged].map((m) => (
                <li key={m.id}>
                  <div><strong>{m.name}</strong>{!m.damaged && <div class="small muted">{matterLine(m)}</div>}</div>
                  <button type="button" class="btn small" onClick={() => forget(m)}>Forget</button>
                </li>
              ))}
            </ul>
          )}
        </aside>
      </div>
    </section>
  );
}
