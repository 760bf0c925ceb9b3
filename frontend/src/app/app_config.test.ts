// The configuration in ../config/ against what the page really asks of the shell, and the generator's refusals.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const configDir = resolve(__dirname, '../../../config');
const desktopDir = resolve(__dirname, '../desktop');
const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));

const app = readJson(join(configDir, 'app.json'));
const acl = readJson(join(configDir, 'permissions.json'));
const capability = readJson(join(configDir, 'capabilities/default.json'));

function namesUsedByTheBridge(): Set<string> {
  const used = new Set<string>();
  for (const file of readdirSync(desktopDir)) {
    if (!file.endsWith('.ts') || file.endsWith('.test.ts') || file === 'fake_shim.ts') continue;
    const text = readFileSync(join(desktopDir, file), 'utf8');
    for (const m of text.matchAll(/\b(?:call|invoke)(?:<[^>]*>)?\(\s*'([a-z_:]+)'/g)) used.add(m[1]!);
  }
  return used;
}

describe('application configuration', () => {
  it('keeps the product settings and the main window', () => {
    expect(app).toMatchObject({ productName: 'Velomir', version: '0.1.0', identifier: 'app.velomir.client' });
    expect(app.description).toBe('Velomir \u2014 desktop mail client');
    expect(app.windows).toHaveLength(1);
    expect(app.windows[0]).toMatchObject({
      label: 'main',
      url: 'index.html',
      title: 'Velomir',
      width: 1440,
      height: 900,
      minWidth: 1000,
      minHeight: 640,
      create: true,
      dragDropEnabled: false,
    });
  });

  it('has one allow and one deny permission for each of the 47 commands, in name order', () => {
    const commands: string[] = acl.commands;
    expect(commands).toHaveLength(47);
    const hyphenated = commands.map((c) => c.replaceAll('_', '-'));
    expect([...hyphenated].sort()).toEqual(hyphenated);
    expect(acl.permissions.map((p: { identifier: string }) => p.identifier)).toEqual(
      hyphenated.flatMap((h) => [`allow-${h}`, `deny-${h}`]),
    );
  });

  it('grants main and compose windows every command and nothing for print windows', () => {
    expect(capability.windows).toEqual(['main', 'compose-*']);
    expect(capability.permissions).toEqual(acl.commands.map((c: string) => `__app-acl__:allow-${c.replaceAll('_', '-')}`));
    expect(capability.openerUrlSchemes).toEqual(['mailto', 'tel', 'http', 'https']);
  });

  it('every command the bridge invokes is granted, every granted command is used, and so for the shell', () => {
    const used = namesUsedByTheBridge();
    const usedCommands = [...used].filter((n) => !n.startsWith('shell:')).sort();
    const usedShell = [...used].filter((n) => n.startsWith('shell:')).sort();
    expect(usedCommands).toEqual([...acl.commands].sort());
    // The shell's page API asks for shell:intercept_close itself when a close handler registers.
    expect([...usedShell, 'shell:intercept_close'].sort()).toEqual([...capability.shell].sort());
  });

  it('builds a policy that keeps scripts to the app and needs no inline script', () => {
    const csp: Record<string, string[]> = app.security.csp;
    expect(csp['script-src']).toEqual(["'self'"]);
    expect(csp['style-src']).toContain("'unsafe-inline'");
    expect(csp['object-src']).toEqual(["'none'"]);
    expect(csp['base-uri']).toEqual(["'none'"]);
    const page = readFileSync(resolve(__dirname, '../../index.html'), 'utf8');
    expect(page).toMatch(/<html lang="ar" dir="rtl">/);
    expect(page.match(/<script\b[^>]*>/g)).toEqual(['<script type="module" src="/src/main.tsx">']);
  });
});

// Each case starts python; give them room on a busy machine.
describe('header generator', { timeout: 30000 }, () => {
  let dir: string;
  const generate = () =>
    execFileSync('python3', [join(dir, 'gen_app_config.py'), '--config', dir, '--output', join(dir, 'out.hpp')], {
      stdio: 'pipe',
    });
  const edit = (file: string, change: (data: any) => void) => {
    const path = join(dir, file);
    const data = readJson(path);
    change(data);
    writeFileSync(path, JSON.stringify(data));
  };

  beforeEach(() => {
    dir = mkdtempSync(join(tmpdir(), 'velomir-config-'));
    cpSync(configDir, dir, { recursive: true });
  });
  afterEach(() => {
    rmSync(dir, { recursive: true, force: true });
  });

  it('writes the header from the configuration as it stands', () => {
    generate();
    const header = readFileSync(join(dir, 'out.hpp'), 'utf8');
    expect(header).toContain('inline constexpr std::string_view identifier = "app.velomir.client";');
    expect(header).toContain("script-src 'self';");
    expect(header).toContain('std::array<Permission, 94> permissions');
    expect(header).toContain('"Velomir \\342\\200\\224 desktop mail client"');
  });

  it.each([
    ['a command without its deny permission', 'permissions.json', (d: any) => d.permissions.pop()],
    ['a permission naming the wrong command', 'permissions.json', (d: any) => (d.permissions[0].command = 'announcements')],
    ['a grant of an unknown permission', 'capabilities/default.json', (d: any) => d.permissions.push('__app-acl__:allow-everything')],
    ['a grant outside the permission set', 'capabilities/default.json', (d: any) => (d.permissions[0] = 'other:allow-add-account')],
    ['a window pattern with a star inside', 'capabilities/default.json', (d: any) => d.windows.push('comp*ose')],
    ['inline scripts', 'app.json', (d: any) => d.security.csp['script-src'].push("'unsafe-inline'")],
    ['a source that ends the directive', 'app.json', (d: any) => d.security.csp['img-src'].push("x; script-src *")],
    ['plugin content', 'app.json', (d: any) => (d.security.csp['object-src'] = ["'self'"])],
    ['a minimum size above the size', 'app.json', (d: any) => (d.windows[0].minWidth = 2000)],
  ])('refuses %s', (_name, file, change) => {
    edit(file, change);
    expect(generate).toThrow(/gen_app_config: /);
  });
});
