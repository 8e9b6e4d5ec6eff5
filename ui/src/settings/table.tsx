import type { JSX } from 'preact';
import type { Settings } from '../bridge/types';
import type { InfoContent } from '../frame/InfoPopover';
import { Check, NumberField, Radios, Row, Section, Select } from './blocks';

/** What a row needs to draw itself and change the settings. */
export interface RowContext {
  settings: Settings;
  set: (changes: Settings) => void;
}

type When = (s: Settings) => boolean;

export type RowDef =
  | { kind: 'radios'; key: string; name: string; choices: { value: string; label: string; hint?: string; info?: InfoContent }[]; when?: When }
  | { kind: 'select'; key: string; label: string; choices: [string | number, string][]; info?: InfoContent; when?: When }
  | { kind: 'check'; key: string; label: string; info?: InfoContent | ((s: Settings) => InfoContent); when?: When; indent?: boolean;
      disabled?: When; shown?: (s: Settings) => boolean }
  | { kind: 'number'; key: string; label: string; min: number; max: number; take: (text: string) => number; info?: InfoContent; when?: When }
  | { kind: 'custom'; render: (ctx: RowContext) => JSX.Element | null; when?: When };

export interface SectionDef {
  heading: string;
  info?: InfoContent;
  advanced?: boolean;
  rows: RowDef[];
}

function drawRow(row: RowDef, ctx: RowContext, i: number): JSX.Element | null {
  const { settings: s, set } = ctx;
  if (row.when && !row.when(s)) return null;
  switch (row.kind) {
    case 'radios':
      return <Radios key={i} name={row.name} value={String(s[row.key])} choices={row.choices} onChange={(v) => set({ [row.key]: v })} />;
    case 'select':
      return (
        <Row key={i} label={row.label} info={row.info}>
          <Select label={row.label} value={s[row.key] as string | number} choices={row.choices} onChange={(v) => set({ [row.key]: v })} />
        </Row>
      );
    case 'check': {
      const info = typeof row.info === 'function' ? row.info(s) : row.info;
      return (
        <div key={i} class={row.indent ? 'indent' : ''}>
          <Check label={row.label} info={info} checked={row.shown ? row.shown(s) : s[row.key] === true}
            disabled={row.disabled?.(s)} onChange={(on) => set({ [row.key]: on })} />
        </div>
      );
    }
    case 'number':
      return (
        <Row key={i} label={row.label} info={row.info}>
          <NumberField label={row.label} value={s[row.key]} min={row.min} max={row.max} take={row.take} onChange={(n) => set({ [row.key]: n })} />
        </Row>
      );
    case 'custom':
      return <div key={i}>{row.render(ctx)}</div>;
  }
}

export function drawSections(sections: SectionDef[], ctx: RowContext): JSX.Element[] {
  return sections.map((sec) => (
    <Section key={sec.heading} heading={sec.heading} info={sec.info}>{sec.rows.map((r, i) => drawRow(r, ctx, i))}</Section>
  ));
}
