import { describe, expect, it } from 'vitest';
import { viewerRequestOf } from './request';

describe('viewerRequestOf', () => {
  it.each([
    {
      name: 'a whole request',
      answer: { type: 'viewer', path: '/a', list: ['/b', '/a'] },
      want: { path: '/a', list: ['/b', '/a'] },
    },
    {
      name: 'a list without the path',
      answer: { type: 'viewer', path: '/a', list: ['/b'] },
      want: { path: '/a', list: ['/a'] },
    },
    {
      name: 'items that are not paths',
      answer: { type: 'viewer', path: '/a', list: [1, '/a', null] },
      want: { path: '/a', list: ['/a'] },
    },
    {
      name: 'labels, which make stepping wrap',
      answer: { type: 'viewer', path: '/a', list: ['/a', '/b'], labels: ['source', 'converted'] },
      want: { path: '/a', list: ['/a', '/b'], labels: ['source', 'converted'] },
    },
    {
      name: 'labels that are not texts',
      answer: { type: 'viewer', path: '/a', list: ['/a'], labels: [1] },
      want: { path: '/a', list: ['/a'] },
    },
    { name: 'another type', answer: { type: 'password', path: '/a' }, want: null },
    { name: 'a blank path', answer: { type: 'viewer', path: ' ' }, want: null },
    { name: 'no object', answer: 'viewer', want: null },
  ])('$name', ({ answer, want }) => {
    expect(viewerRequestOf(answer)).toEqual(want);
  });
});
