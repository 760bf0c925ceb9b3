import { engineFactProblems, engineFacts } from './engine_facts';

// The same check runs inside the real program (tests/e2e/engine_facts.test.mjs).
describe('engine facts the tables rest on', () => {
  it('hold in this engine', () => {
    expect(engineFactProblems(engineFacts())).toEqual([]);
  });

  it('are told apart when they do not hold', () => {
    const facts = engineFacts();
    facts.when[0]!.when = facts.when[0]!.full;
    facts.folders.reverse();
    facts.bookId.fromRandomUUID = false;
    expect(engineFactProblems(facts)).toEqual([
      expect.stringMatching(/^folder order: /),
      expect.stringMatching(/^formatWhen in en: /),
      expect.stringMatching(/^newBookId gave p-/),
    ]);
  });
});
