function value = zt_env(name)
% ZT_ENV  An environment variable CTest sets; an error when it is missing.
value = getenv(name);
if isempty(value)
  error('zt:env', '%s is not set; run the tests through ctest', name);
end
end
