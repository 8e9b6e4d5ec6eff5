// Starts the built page on loopback and Debian's chromium through playwright-core, with the fake
// back end put where WebKit's message handler would be.
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const here = new URL('.', import.meta.url).pathname;
export const DIST = resolve(process.env.QLX_UI_DIST || join(here, '../../dist'));
const FAKE = join(here, '../fake/backend.js');

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export function findChromium(): string | null {
  if (process.env.QLX_CHROMIUM) return process.env.QLX_CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}

function serve(root: string): Promise<{ server: Server; url: string }> {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? '/').split('?')[0]));
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => {
    const address = server.address();
    ok({ server, url: `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/` });
  }));
}

export interface Harness {
  browser: Browser;
  url: string;
  /** Other requests than the page's own three files, which the page must never make. */
  strayRequests: string[];
  /** Uncaught errors in any page. */
  pageErrors: string[];
  open(options?: OpenOptions): Promise<Page>;
  close(): Promise<void>;
}

export interface OpenOptions {
  hash?: string;
  /** Runs in the page after the fake is installed and before the app starts; gets `arg`. */
  setup?: (fake: any, arg: any) => void;
  arg?: unknown;
  colorScheme?: 'light' | 'dark';
  viewport?: { width: number; height: number };
  clock?: boolean;
  context?: BrowserContext;
}

export async function startHarness(): Promise<Harness> {
  const executablePath = findChromium();
  if (!executablePath) throw new Error('chromium not found');
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no built page in ${DIST}`);
  const { server, url } = await serve(DIST);
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const strayRequests: string[] = [];
  const pageErrors: string[] = [];
  const harness: Harness = {
    browser,
    url,
    strayRequests,
    pageErrors,
    async open(options: OpenOptions = {}) {
      const context = options.context ?? await browser.newContext({
        locale: 'en-US',
        colorScheme: options.colorScheme ?? 'light',
        viewport: options.viewport ?? { width: 1280, height: 800 },
      });
      const page = await context.newPage();
      page.setDefaultTimeout(30000);
      page.on('request', (r) => { if (!r.url().startsWith(url)) strayRequests.push(r.url()); });
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      if (options.clock) await page.clock.install();
      await page.addInitScript({ path: FAKE });
      if (options.setup) {
        await page.addInitScript(`(${options.setup.toString()})(window.__fake, ${JSON.stringify(options.arg ?? null)});`);
      }
      await page.goto(url + (options.hash ?? ''));
      await page.waitForSelector('.app');
      return page;
    },
    async close() {
      await browser.close();
      await new Promise((ok) => server.close(ok));
    },
  };
  return harness;
}

/**
 * Resolves once the page has been given every answer and event the fake had for it and has run
 * what they started: what a test waits for before it checks that something did not happen.
 */
export const settled = (page: Page) => page.evaluate(() => (window as any).__fake.settled());

export const chromiumMissing = findChromium() === null;
