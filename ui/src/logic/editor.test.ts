import { describe, expect, it } from 'vitest';
import { BRAND } from '../brand';
import type { AccountView } from '../types';
import { accountInput, commands, isDirty, loadForm, nameValid, needsPassword } from './editor';
import { avatarPixels, avatarSources } from './avatar';

const saved: AccountView = {
  id: 'a1',
  username: 'Steve_1',
  hasPassword: false,
  targetId: 'skyblock',
  autoReconnect: true,
  afterCommands: ['/is go', '/afk'],
};

describe('user names', () => {
  it.each([
    ['abc', true],
    ['Steve_1', true],
    ['a'.repeat(16), true],
    ['ab', false],
    ['a'.repeat(17), false],
    ['Çelik', false],
    ['a-b-c', false],
    [' abc', false],
    ['', false],
  ])('%j valid: %s', (name, ok) => expect(nameValid(name)).toBe(ok));
});

describe('form', () => {
  it('loads a saved account and a new one', () => {
    expect(loadForm(saved, BRAND.targets)).toMatchObject({
      name: 'Steve_1',
      password: '',
      showPassword: false,
      targetId: 'skyblock',
      commandsText: '/is go\n/afk',
      confirmRemove: false,
    });
    expect(loadForm(undefined, BRAND.targets)).toMatchObject({
      name: '',
      targetId: 'lobby',
      autoReconnect: true,
      commandsText: '',
    });
    expect(loadForm({ ...saved, targetId: '' }, BRAND.targets).targetId).toBe('lobby');
  });

  it('is dirty only for real changes', () => {
    const form = loadForm(saved, BRAND.targets);
    expect(isDirty(form, saved)).toBe(false);
    expect(isDirty(form, undefined)).toBe(true);
    expect(isDirty({ ...form, commandsText: '/is go\n\n/afk\n  \n' }, saved)).toBe(false);
    expect(isDirty({ ...form, commandsText: '  /is go  \n/afk' }, saved)).toBe(false);
    expect(isDirty({ ...form, commandsText: '/is go\n/afk\n/spawn' }, saved)).toBe(true);
    expect(isDirty({ ...form, name: 'Steve_2' }, saved)).toBe(true);
    expect(isDirty({ ...form, password: 'x' }, saved)).toBe(true);
    expect(isDirty({ ...form, targetId: 'lobby' }, saved)).toBe(true);
    expect(isDirty({ ...form, autoReconnect: false }, saved)).toBe(true);
    expect(isDirty({ ...form, showPassword: true, confirmRemove: true }, saved)).toBe(false);
  });

  it('needs a password until one is held or typed', () => {
    const form = loadForm(saved, BRAND.targets);
    expect(needsPassword(form, saved)).toBe(true);
    expect(needsPassword({ ...form, password: 's' }, saved)).toBe(false);
    expect(needsPassword(form, { ...saved, hasPassword: true })).toBe(false);
    expect(needsPassword(loadForm(undefined, BRAND.targets), undefined)).toBe(true);
  });

  it('builds the input: no id for a new account, no password when none is typed', () => {
    const form = { ...loadForm(saved, BRAND.targets), commandsText: ' /a \n\n/b' };
    expect(accountInput(form, saved)).toEqual({
      id: 'a1',
      username: 'Steve_1',
      targetId: 'skyblock',
      autoReconnect: true,
      afterCommands: ['/a', '/b'],
    });
    const fresh = { ...loadForm(undefined, BRAND.targets), name: 'Alex', password: ' p w ' };
    const input = accountInput(fresh, undefined);
    expect('id' in input).toBe(false);
    expect(input.password).toBe(' p w ');
    expect(commands('\n  \n')).toEqual([]);
  });
});

describe('avatars', () => {
  it.each([
    [34, 68],
    [46, 92],
    [5, 16],
    [8.3, 17],
    [128, 256],
    [200, 256],
  ])('size %d asks for %d pixels', (n, px) => expect(avatarPixels(n)).toBe(px));

  it('tries both services in order for valid names only', () => {
    expect(avatarSources('Steve_1', 34)).toEqual([
      'https://mc-heads.net/avatar/Steve_1/68',
      'https://minotar.net/helm/Steve_1/68.png',
    ]);
    expect(avatarSources('ab', 34)).toEqual([]);
    expect(avatarSources('a/b/c', 34)).toEqual([]);
  });
});
