import type { ComponentChildren } from 'preact';
import { useId, useState } from 'preact/hooks';
import { InfoPopover, type InfoContent } from '../frame/InfoPopover';

export function Section({ heading, info, children }: { heading: string; info?: InfoContent; children: ComponentChildren }) {
  return (
    <section class="settings-section" aria-label={heading}>
      <h3>{heading}{info && <InfoPopover content={info} label={`About ${heading}`} />}</h3>
      {children}
    </section>
  );
}

export function Row({ label, info, children, indent }: { label?: string; info?: InfoContent; children: ComponentChildren; indent?: boolean }) {
  return (
    <div class={`field-row${indent ? ' indent' : ''}`}>
      {label && <span class="field-label">{label}{info && <InfoPopover content={info} label={`About ${label}`} />}</span>}
      <div class="field-control">{children}</div>
    </div>
  );
}

export function Radios<T extends string>(props: {
  name: string;
  value: T;
  choices: { value: T; label: string; hint?: string; info?: InfoContent }[];
  onChange: (value: T) => void;
}) {
  // Every tool's panel stays mounted, and radios that share a name form one group across the whole
  // page: each group gets a name of its own.
  const group = `${props.name}-${useId()}`;
  return (
    <div class="radios" role="radiogroup" aria-label={props.name}>
      {props.choices.map((c) => (
        <label key={c.value} class="radio">
          <input type="radio" name={group} aria-label={c.label} checked={props.value === c.value}
            onChange={(e) => {
              // The settings decide what is checked: a choice that is not taken (a cancelled
              // folder picker) must not stay checked on screen.
              const group = (e.currentTarget as HTMLElement).closest('.radios');
              group?.querySelectorAll('input').forEach((input, k) => { input.checked = props.choices[k]?.value === props.value; });
              props.onChange(c.value);
            }} />
          <span>{c.label}{c.hint && <span class="muted small"> — {c.hint}</span>}</span>
          {c.info && <InfoPopover content={c.info} label={`About ${c.label}`} />}
        </label>
      ))}
    </div>
  );
}

export function Select<T extends string | number>(props: {
  label: string;
  value: T;
  choices: [T, string][];
  onChange: (value: T) => void;
}) {
  return (
    <select aria-label={props.label} value={String(props.value)} onChange={(e) => {
      const raw = (e.currentTarget as HTMLSelectElement).value;
      const found = props.choices.find(([v]) => String(v) === raw);
      if (found) props.onChange(found[0]);
    }}>
      {props.choices.map(([v, l]) => <option key={String(v)} value={String(v)}>{l}</option>)}
    </select>
  );
}

export function Check(props: { label: string; checked: boolean; disabled?: boolean; info?: InfoContent; infoLabel?: string; onChange: (on: boolean) => void }) {
  return (
    <label class="check">
      <input type="checkbox" aria-label={props.label} checked={props.checked} disabled={props.disabled}
        onChange={(e) => {
          const box = e.currentTarget as HTMLInputElement;
          const on = box.checked;
          box.checked = props.checked;
          props.onChange(on);
        }} />
      <span>{props.label}</span>
      {props.info && <InfoPopover content={props.info} label={props.infoLabel ?? `About ${props.label}`} />}
    </label>
  );
}

/**
 * What a field shows while the user edits it: the typed text, kept until it is committed (Enter,
 * or leaving the field) or abandoned (Escape), whatever the panel is redrawn with meanwhile.
 */
function useDraft(stored: string, commit: (text: string) => void) {
  const [draft, setDraft] = useState<string | null>(null);
  const done = (text: string | null) => {
    setDraft(null);
    if (text !== null) commit(text);
  };
  return {
    value: draft ?? stored,
    onInput: (e: Event) => setDraft((e.currentTarget as HTMLInputElement).value),
    onChange: (e: Event) => done((e.currentTarget as HTMLInputElement).value),
    onBlur: () => setDraft(null),
    onKeyDown: (e: KeyboardEvent) => {
      if (e.key === 'Enter') done((e.currentTarget as HTMLInputElement).value);
      else if (e.key === 'Escape' && draft !== null) { e.stopPropagation(); done(null); }
    },
  };
}

/** A number field that sends its value taken by `take` once the typed number is committed. */
export function NumberField(props: { label: string; value: unknown; min: number; max: number; take: (text: string) => number; onChange: (n: number) => void }) {
  const draft = useDraft(String(props.value ?? ''), (text) => props.onChange(props.take(text)));
  return <input type="number" aria-label={props.label} min={props.min} max={props.max} {...draft} />;
}

/**
 * A text field that sends every edit at once (previews follow the typing) and keeps showing the
 * typed text while it has the focus, even when the settings it came from are replaced.
 */
export function TextField(props: { label: string; value: unknown; placeholder?: string; class?: string; onInput: (text: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input type="text" aria-label={props.label} class={props.class} placeholder={props.placeholder} value={draft ?? String(props.value ?? '')}
      onInput={(e) => { const t = (e.currentTarget as HTMLInputElement).value; setDraft(t); props.onInput(t); }}
      onBlur={() => setDraft(null)} />
  );
}
