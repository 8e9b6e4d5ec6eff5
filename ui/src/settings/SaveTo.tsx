import { dialogs } from '../bridge';
import type { Settings } from '../bridge/types';
import { Icon } from '../frame/Icons';
import { shortPath } from '../lib/format';
import { binName } from '../lib/platform';
import { Radios, Row, Section, Select, TextField } from './blocks';

export type OutputMode = 'suffix' | 'folder' | 'replace';

/** Where results go: next to the original (with a name ending), another folder, or in place. */
export function SaveTo(props: { settings: Settings; modes: OutputMode[]; suffix: string | null; set: (c: Settings) => void }) {
  const { settings: s, set } = props;
  const mode = s.outputMode as OutputMode;
  const outputDir = typeof s.outputDir === 'string' && s.outputDir !== '' ? s.outputDir : null;
  const pick = async (switchMode: boolean) => {
    try {
      const [dir] = await dialogs.open({ directory: true, multiple: false });
      // A cancelled picker keeps the mode the user had.
      if (dir) set(switchMode ? { outputDir: dir, outputMode: 'folder' } : { outputDir: dir });
    } catch (e) {
      console.warn('folder picker:', e);
    }
  };
  const choices = [
    { value: 'suffix' as OutputMode, label: 'Next to original' },
    { value: 'folder' as OutputMode, label: 'Another folder', info: 'Subfolders of added folders are recreated inside the chosen folder.' },
    { value: 'replace' as OutputMode, label: 'Replace original',
      info: `Each original goes to the ${binName()} only after it was processed successfully, so you can still restore it.` },
  ].filter((c) => props.modes.includes(c.value));
  return (
    <Section heading="Save to">
      <Radios name="Save to" value={mode} choices={choices} onChange={(m) => {
        if (m === 'folder' && !outputDir) pick(true);
        else set({ outputMode: m });
      }} />
      {mode === 'suffix' && props.suffix !== null && (
        <Row label="Name ends with">
          <TextField label="Name ends with" placeholder={props.suffix} value={s.suffix} onInput={(t) => set({ suffix: t })} />
        </Row>
      )}
      {mode === 'folder' && (
        <button type="button" class="btn folder-button" title={outputDir ?? undefined} onClick={() => pick(false)}>
          <Icon name="folder" />{outputDir ? shortPath(outputDir) : 'Choose folder…'}
        </button>
      )}
      {mode !== 'replace' && (
        <Row label="If file exists">
          <Select label="If file exists" value={String(s.conflict)} onChange={(v) => set({ conflict: v })}
            choices={[['rename', 'Keep both'], ['overwrite', 'Overwrite'], ['skip', 'Skip file']]} />
        </Row>
      )}
    </Section>
  );
}
