// The bridge's calls and record types held against the back end's own description of its commands
// (bridge_contract.json, written by the C++ test src/tests/unit/bridge_contract_test.cpp): the
// argument keys of every command, and the answer keys of every built one.
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import ts from 'typescript';

type Shape = 'value' | 'null' | 'opaque' | Shape[] | { [key: string]: Shape };

interface ContractCommand {
  name: string;
  args: string[];
  built: boolean;
  answer?: Shape;
}

interface CallSite {
  file: string;
  args: string[];
  // keys the page may send as null (through orNull)
  nullable: string[];
  answer?: ts.TypeNode;
}

const desktopDir = resolve(__dirname);
const contract: { commands: ContractCommand[] } = JSON.parse(
  readFileSync(join(desktopDir, 'bridge_contract.json'), 'utf8'),
);

const bridgeFiles = readdirSync(desktopDir)
  .filter((f) => f.endsWith('.ts') && !f.endsWith('.test.ts') && f !== 'fake_shim.ts')
  .map((f) => join(desktopDir, f));

const program = ts.createProgram(bridgeFiles, {
  target: ts.ScriptTarget.ES2022,
  lib: ['lib.es2023.d.ts', 'lib.dom.d.ts'],
  strict: true,
  noEmit: true,
  skipLibCheck: true,
  types: [],
});
const checker = program.getTypeChecker();

// Every `call<T>('name', {…})` and `invoke<T>('name', {…})` of the bridge's own files.
function callSites(): Map<string, CallSite[]> {
  const sites = new Map<string, CallSite[]>();
  for (const file of bridgeFiles) {
    const source = program.getSourceFile(file)!;
    const visit = (node: ts.Node) => {
      if (
        ts.isCallExpression(node) &&
        ts.isPropertyAccessExpression(node.expression) &&
        ['call', 'invoke'].includes(node.expression.name.text) &&
        node.arguments.length > 0 &&
        ts.isStringLiteral(node.arguments[0]!)
      ) {
        const name = (node.arguments[0] as ts.StringLiteral).text;
        const site: CallSite = { file, args: [], nullable: [], answer: node.typeArguments?.[0] };
        const given = node.arguments[1];
        if (given) {
          expect(ts.isObjectLiteralExpression(given), `${name}: arguments as an object literal`).toBe(true);
          for (const p of (given as ts.ObjectLiteralExpression).properties) {
            const key = p.name && ts.isIdentifier(p.name) ? p.name.text : undefined;
            expect(key, `${name}: a plain key`).toBeDefined();
            site.args.push(key!);
            if (
              ts.isPropertyAssignment(p) &&
              ts.isCallExpression(p.initializer) &&
              ts.isIdentifier(p.initializer.expression) &&
              p.initializer.expression.text === 'orNull'
            )
              site.nullable.push(key!);
          }
        }
        sites.set(name, [...(sites.get(name) ?? []), site]);
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return sites;
}

function isNullish(t: ts.Type): boolean {
  return (t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void)) !== 0;
}

// The keys of a type as the contract writes them: records by member, lists by element, the rest "value".
function shapeOf(t: ts.Type): Shape {
  if (t.isUnion()) {
    const kept = t.types.filter((u) => !isNullish(u));
    if (kept.length === 1) return shapeOf(kept[0]!);
    const shapes = kept.map(shapeOf);
    if (shapes.every((s) => s === 'value')) return 'value';
    // variants of one record show the members of all of them, as the back end's lists of them do
    if (shapes.every((s) => typeof s === 'object' && !Array.isArray(s))) return Object.assign({}, ...shapes);
    return shapes;
  }
  if (checker.isArrayType(t)) return [shapeOf(checker.getTypeArguments(t as ts.TypeReference)[0]!)];
  if (t.flags & ts.TypeFlags.Object) {
    const out: { [key: string]: Shape } = {};
    for (const p of checker.getPropertiesOfType(t)) out[p.name] = shapeOf(checker.getTypeOfSymbol(p));
    return out;
  }
  return 'value';
}

function answerShape(node: ts.TypeNode): Shape {
  const t = checker.getTypeFromTypeNode(node);
  return t.flags & ts.TypeFlags.Null ? 'null' : shapeOf(t);
}

const sites = callSites();
const commands = contract.commands;

describe('the bridge against the back end', () => {
  it('names only commands of the table, and every one of them', () => {
    const called = [...sites.keys()].filter((n) => !n.startsWith('shell:')).sort();
    expect(called).toEqual(commands.map((c) => c.name).sort());
  });

  it.each(commands.map((c) => [c.name, c] as const))('%s is called with its argument keys', (_name, command) => {
    const expected = command.args.map((a) => a.replace(/\?$/, '')).sort();
    const optional = command.args.filter((a) => a.endsWith('?')).map((a) => a.slice(0, -1));
    for (const site of sites.get(command.name) ?? []) {
      expect([...site.args].sort(), site.file).toEqual(expected);
      // a key the page may leave null must be one the back end takes as optional
      for (const key of site.nullable) expect(optional, `${command.name}.${key}`).toContain(key);
    }
  });

  const built = commands.filter((c) => c.built && c.answer !== 'opaque');
  it.each(built.map((c) => [c.name, c] as const))('%s is answered with the keys its type names', (_name, command) => {
    const typed = (sites.get(command.name) ?? []).filter((s) => s.answer);
    expect(typed.length, 'a call that names its answer type').toBeGreaterThan(0);
    for (const site of typed) expect(answerShape(site.answer!)).toEqual(command.answer);
  });
});
