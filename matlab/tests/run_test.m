function run_test(name)
% RUN_TEST  Runs the test script or function NAME and exits Octave: status 0
% when it ran through, 1 on any error or failed assertion (so that CTest sees
% the failure).
try
  feval(name);
catch err
  fprintf(2, '%s failed: %s\n', name, err.message);
  if ~isempty(err.identifier)
    fprintf(2, '  identifier: %s\n', err.identifier);
  end
  for s = err.stack'
    fprintf(2, '  at %s line %d\n', s.name, s.line);
  end
  exit(1);
end
fprintf('%s passed\n', name);
exit(0);
end
