import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';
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

/** A number field that sends its value taken by `take` on every edit. */
export function NumberField(props: { label: string; value: unknown; min: number; max: number; take: (text: string) => number; onChange: (n: number) => void }) {
  return (
    <input type="number" aria-label={props.label} min={props.min} max={props.max} value={String(props.value ?? '')}
      onChange={(e) => props.onChange(props.take((e.currentTarget as HTMLInputElement).value))} />
  );
}
