import type { Settings } from '../bridge/types';

export const SETTINGS_SAVE_MS = 300;

/**
 * The page's pending settings save: the whole object goes out 300 ms after the last edit, or at
 * once when Start asks for it. A refusal of the background save is not shown, but its settings
 * stay waiting: Start sends them again, and a refusal of the save that Start waits for is shown
 * and nothing starts.
 */
export class SettingsSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pending: Settings | null = null;
  private inFlight: Promise<unknown> | null = null;

  constructor(private readonly send: (settings: Settings) => Promise<unknown>) {}

  edit(settings: Settings) {
    this.pending = settings;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      const s = this.takePending();
      if (s) {
        this.dispatch(s).catch((e) => {
          console.warn('set_settings:', e);
          // Still what the user chose, unless an edit came meanwhile.
          if (this.pending === null) this.pending = s;
        });
      }
    }, SETTINGS_SAVE_MS);
  }

  /** Sends a waiting edit now, or waits for the one on its way; rejects with its refusal. */
  async flush(): Promise<void> {
    if (this.inFlight) await this.inFlight.catch(() => {});
    const s = this.takePending();
    if (s) await this.dispatch(s);
  }

  dispose() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private takePending(): Settings | null {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const s = this.pending;
    this.pending = null;
    return s;
  }

  private dispatch(settings: Settings): Promise<unknown> {
    const call = this.send(settings);
    this.inFlight = call;
    const clear = () => { if (this.inFlight === call) this.inFlight = null; };
    call.then(clear, clear);
    return call;
  }
}
