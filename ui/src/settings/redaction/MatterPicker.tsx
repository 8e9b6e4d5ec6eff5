import { useEffect, useRef, useState } from 'preact/hooks';
import { app, reasonText } from '../../bridge';
import type { MatterSummary } from '../../bridge/types';
import { InfoPopover } from '../../frame/InfoPopover';

const NEW = '\u0000new';

/** Chooses the matter whose codes a file's values get; can make a new one. */
export function MatterPicker({ value, onChange }: { value: string; onChange: (id: string) => void }) {
  const [matters, setMatters] = useState<MatterSummary[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState('');
  const [addError, setAddError] = useState<string | null>(null);
  // A new matter's key goes to the keyring, which may first ask the user to unlock it.
  const [waiting, setWaiting] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  // The answer of a create applies to the settings as they are when it comes, not as they were
  // when Add was pressed.
  const changeRef = useRef(onChange);
  changeRef.current = onChange;

  // A failed read still offers to choose (nothing) or to make a new matter.
  const load = () => app.matters_list().then(
    (list) => { setMatters((Array.isArray(list) ? list : []).filter((m) => !m.damaged)); setListError(null); },
    (e) => { setMatters((known) => known ?? []); setListError(reasonText(e)); });
  useEffect(() => { load(); }, []);
  useEffect(() => { if (adding) field.current?.focus(); }, [adding]);

  const create = async () => {
    if (waiting) return;
    setWaiting(true);
    setAddError(null);
    try {
      const made = await app.matter_create(name).finally(() => setWaiting(false));
      setAdding(false);
      setName('');
      setAddError(null);
      await load();
      changeRef.current(made.id);
    } catch (e) {
      setAddError(reasonText(e));
    }
  };

  const known = matters?.some((m) => m.id === value) ?? false;
  return (
    <div class="matter-picker">
      <span class="field-label">Matter<InfoPopover label="About matters" content="A matter keeps the codes for one client or job, so Client_A is the same person in every file you add to it, this week and next. The real values are kept encrypted on this computer, never next to the text file, and a matter is deleted after 90 days without use. Files of one matter are done one at a time." /></span>
      {adding ? (
        <div class="matter-new">
          <input ref={field} type="text" aria-label="Name of the new matter" placeholder="Miller 2025" value={name}
            onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') { e.preventDefault(); create(); }
              if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setAdding(false); setName(''); setAddError(null); }
            }} />
          <button type="button" class="btn small" disabled={name.trim() === '' || waiting} onClick={create}>Add</button>
        </div>
      ) : (
        <select aria-label="Matter" value={matters === null ? '' : known ? value : ''} onChange={(e) => {
          const v = (e.currentTarget as HTMLSelectElement).value;
          if (v === NEW) { setAdding(true); (e.currentTarget as HTMLSelectElement).value = known ? value : ''; } else if (v) onChange(v);
        }}>
          {matters === null ? <option value="" disabled>Loading…</option> : (
            <>
              <option value="" disabled>Choose a matter</option>
              {matters.map((m) => <option key={m.id} value={m.id}>{m.name}</option>)}
              <option value={NEW}>New matter…</option>
            </>
          )}
        </select>
      )}
      {waiting && <p class="small muted" role="status">Waiting for the keyring…</p>}
      {addError && <p class="small warn">{addError}</p>}
      {listError && <p class="small warn">{listError}</p>}
      {matters !== null && listError === null && value !== '' && !known && <p class="small warn">The chosen matter was deleted. Choose another.</p>}
    </div>
  );
}
